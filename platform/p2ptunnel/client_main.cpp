// p2ptunnel-client: one session with the P2P library stand-in, as a phone's tunnel client would make.
//   p2ptunnel-client PORT USER PASSWORD [--auth-len N] [--hold]
//   p2ptunnel-client PORT --no-auth [--hold]
// Prints "result N" (the session callback's answer) as its last line; with --hold an accepted session
// stays open until the program is ended. Exit status 0 when an answer came, 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "p2ptunnel_standin.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: p2ptunnel-client PORT USER PASSWORD [--auth-len N] [--hold]\n"
               "       p2ptunnel-client PORT --no-auth [--hold]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const int port = std::atoi(argv[1]);
  bool hold = false;
  p2ptunnel::Hello hello;
  int i = 2;
  if (std::strcmp(argv[i], "--no-auth") == 0) {
    hello.hasAuth = false;
    ++i;
  } else {
    if (argc < 4) return usage();
    std::optional<int32_t> authLength;
    for (int k = 4; k < argc; ++k)
      if (std::strcmp(argv[k], "--auth-len") == 0 && k + 1 < argc) authLength = std::atoi(argv[k + 1]);
    hello = p2ptunnel::credentialsHello(argv[2], argv[3], authLength);
    i = 4;
  }
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else if (std::strcmp(argv[i], "--auth-len") == 0 && hello.hasAuth) {
      ++i;
    } else {
      return usage();
    }
  }
  p2ptunnel::ClientSession s = p2ptunnel::connectSession(port, hello);
  if (!s.result) {
    std::printf("no answer\n");
    return 1;
  }
  std::printf("result %d\n", *s.result);
  std::fflush(stdout);
  if (hold && *s.result == 0)
    for (;;) ::pause();
  return 0;
}
