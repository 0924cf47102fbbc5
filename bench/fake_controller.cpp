// A stand-in for the controller daemon's JSON command method, for the web module's benchmark
// while the real daemon is not part of the build: owns "com.dravon-tech.www.sdk" and answers every
// JSON command with its "control" object completed by respcode 100.
#include <signal.h>

#include <cstdio>
#include <string>

#include "dravon/dbus.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  dravon::dbus::Service svc({"com.dravon-tech.www.sdk", {}, "bench", {}});
  svc.on_method("com.DravonTech.json.command", "command", [](dravon::dbus::Request& req) {
    std::string text;
    if (!req.args(text) || text.size() < 2) return false;
    return req.reply(std::string(R"({"control":{"cmd":"getswitch","respcode":100,"respmsg":"OK","uid":256}})"));
  });
  std::string error;
  if (!svc.start(&error)) {
    std::fprintf(stderr, "fake controller: %s\n", error.c_str());
    return 1;
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
