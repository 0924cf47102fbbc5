// A stand-in for the controller daemon's JSON command method, for the web module's benchmark
// while the real daemon is not part of the build: owns "com.dravon-tech.www.sdk" and answers every
// JSON command with its "control" object completed by respcode 100. With a count N it also sends N
// switch reports ("triggerAPP") to the automation daemon once that has its name, to fill its event
// log.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dravon/dbus.h"

namespace {

std::atomic<bool> stopping{false};

bool has_owner(dravon::dbus::Connection& conn, const char* name) {
  DBusError err;
  dbus_error_init(&err);
  bool has = dbus_bus_name_has_owner(conn.raw(), name, &err);
  dbus_error_free(&err);
  return has;
}

// Paced below what the automation daemon's 20-slot queue takes, so that none is dropped.
void send_reports(dravon::dbus::Connection& conn, int count) {
  while (!stopping && !has_owner(conn, "com.dravon-tech.www.app"))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // its queue opens last
  const std::string payload = R"({"basic":255})";
  for (int i = 0; i < count && !stopping; ++i) {
    dravon::dbus::emit_signal(conn, "/com/DravonTech/sdk", "com.DravonTech.signal.event", "triggerAPP", uint16_t{5002},
                              static_cast<uint16_t>(260 + i % 8), uint16_t{1}, static_cast<uint16_t>(payload.size()),
                              payload);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  int reports = argc > 1 ? std::atoi(argv[1]) : 0;
  std::thread sender;
  if (reports > 0) sender = std::thread(send_reports, std::ref(svc.sender()), reports);
  int sig = 0;
  sigwait(&stop, &sig);
  stopping = true;
  if (sender.joinable()) sender.join();
  return 0;
}
