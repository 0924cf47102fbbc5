// zwave-sim: the Z-Wave module and auxiliary-controller simulator as a program, for the demo and
// for trying the controller daemon without a Z-Wave stick.
//   zwave-sim --link <pty symlink> [--script <file>] [--control <fifo>]
// The script and the control FIFO take the same lines: "node 2 listening switch", "node 5 sleeping
// sensor", "node 2 listening switch 013C 0001 004D" (its maker, product type and id), "reply 2 25 02 25 03 FF", "nak 2", "can 1", "drop-callbacks 1", "silent on|off",
// "aux on|off", "split 3 20", "garbage 55 AA 01", "report 2 20 03 FF", "wakeup 5", "failed 5",
// "pending 7 listening switch" (joins at the next inclusion, or replaces a failed node), "add-fail",
// "leaving 5" (leaves at the next exclusion), "learn done 3|fail|none", "netupdate 0",
// "route ok|fail".
// Memory and auxiliary controller: "m0 c3 0a" (raw values of the co-processor's reply to a query),
// "nvm-size 300" (the module NVM the backup exchange reads), "nvm-fault 256 1 silent|error|long" (the
// next request on that offset unanswered, answered with an error status or with a full block),
// "memory 16 171".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "zwave_sim.h"

namespace {
volatile sig_atomic_t stopping = 0;
void OnSignal(int) { stopping = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string link, script, control;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--link") link = argv[i + 1];
    else if (opt == "--script") script = argv[i + 1];
    else if (opt == "--control") control = argv[i + 1];
  }
  if (link.empty()) {
    fprintf(stderr, "usage: zwave-sim --link <path> [--script <file>] [--control <fifo>]\n");
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  zwsim::Simulator sim(link);
  if (!script.empty()) {
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);)
      if (!sim.command(line)) fprintf(stderr, "zwave-sim: unknown line: %s\n", line.c_str());
  }
  sim.start();
  printf("zwave-sim on %s (%s)\n", link.c_str(), sim.slavePath().c_str());
  fflush(stdout);
  int fifo = -1;
  if (!control.empty()) {
    unlink(control.c_str());
    mkfifo(control.c_str(), 0600);
    fifo = open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  std::string pending;
  while (!stopping) {
    char buf[256];
    const ssize_t n = fifo >= 0 ? read(fifo, buf, sizeof buf) : -1;
    if (n > 0) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        if (!sim.command(pending.substr(0, nl))) fprintf(stderr, "zwave-sim: unknown line\n");
    } else {
      usleep(50000);
    }
  }
  if (fifo >= 0) {
    close(fifo);
    unlink(control.c_str());
  }
  return 0;
}
