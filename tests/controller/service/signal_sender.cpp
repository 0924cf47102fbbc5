// A test helper that sends one D-Bus signal and stays connected for a while, as a long-lived
// process of the gateway would (dbus-send leaves the bus at once, before a receiver can ask the bus
// who sent the signal).
//   signal_sender <interface> <member> <text> <hold ms>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dravon/dbus.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: signal_sender <interface> <member> <text> <hold ms>\n");
    return 2;
  }
  std::string error;
  auto conn = dravon::dbus::Connection::open_system(&error);
  if (!conn) {
    fprintf(stderr, "signal_sender: %s\n", error.c_str());
    return 1;
  }
  if (!dravon::dbus::emit_signal(*conn, "/com/DravonTech/test", argv[1], argv[2], std::string(argv[3]))) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[4])));
  return 0;
}
