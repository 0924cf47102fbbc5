// A stand-in for a watched daemon: it waits for signals until one ends it. Each SIGUSR1 appends
// "<argv[0]> usr1" to the file that FAKE_DAEMON_RECORD names, when it is set; that file appears once
// the handler is in place, so a test that waits for it never ends the daemon with an early SIGUSR1.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int record = -1;
std::string line;

void on_usr1(int) { (void)!::write(record, line.data(), line.size()); }

}  // namespace

int main(int, char** argv) {
  if (const char* path = std::getenv("FAKE_DAEMON_RECORD")) {
    line = std::string(argv[0]) + " usr1\n";
    struct sigaction sa {};
    sa.sa_handler = on_usr1;
    ::sigaction(SIGUSR1, &sa, nullptr);
    record = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  for (;;) ::pause();
}
