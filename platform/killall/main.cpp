// Stand-in for the board's killall: "killall [-SIGNAL] NAME...", the signal as a name with or
// without "SIG" (-SIGUSR1, -USR1, -KILL) or a number (-9); SIGTERM by default. Under a root prefix
// it signals only the processes of that root, so a daemon of the demo or a test that wakes the
// watchdog never reaches another root's. Exit status 0 when some process was signalled, else 1.
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "proc_reader.h"

namespace {

// The signal an option names; 0 when it names none.
int signal_of(std::string word) {
  char* end = nullptr;
  long n = std::strtol(word.c_str(), &end, 10);
  if (!word.empty() && *end == '\0') return n > 0 && n < NSIG ? static_cast<int>(n) : 0;
  if (word.compare(0, 3, "SIG") == 0) word.erase(0, 3);
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* abbrev = sigabbrev_np(sig);
    if (abbrev && word == abbrev) return sig;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sig = SIGTERM;
  int first = 1;
  if (argc > 1 && argv[1][0] == '-') {
    sig = signal_of(argv[1] + 1);
    if (sig == 0) {
      std::fprintf(stderr, "killall: unknown signal %s\n", argv[1] + 1);
      return 1;
    }
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: killall [-SIGNAL] NAME...\n");
    return 1;
  }
  dravon::board::ProcReader procs;
  int signalled = 0;
  for (int i = first; i < argc; ++i) {
    int n = dravon::board::signal_named(procs, argv[i], sig);
    if (n == 0) std::fprintf(stderr, "%s: no process found\n", argv[i]);
    signalled += n;
  }
  return signalled > 0 ? 0 : 1;
}
