// A test helper that sends one signal and stays connected for a while, as the gateway's long-lived
// processes do (a sender that has left can no longer be asked who it was).
//   linger_signal <hold ms> <path> <interface.member> [int32:N|uint16:N|string:S]...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dravon/dbus.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: linger_signal <hold ms> <path> <interface.member> [type:value]...\n");
    return 2;
  }
  const std::string name = argv[3];
  const size_t dot = name.rfind('.');
  dravon::dbus::Message msg(
      dbus_message_new_signal(argv[2], name.substr(0, dot).c_str(), name.substr(dot + 1).c_str()));
  dravon::dbus::Writer w(msg.get());
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = arg.substr(arg.find(':') + 1);
    if (arg.rfind("int32:", 0) == 0) w << static_cast<int32_t>(std::atol(value.c_str()));
    else if (arg.rfind("uint16:", 0) == 0) w << static_cast<uint16_t>(std::atol(value.c_str()));
    else w << value;
  }
  std::string error;
  auto conn = dravon::dbus::Connection::open_system(&error);
  if (!conn || !w.ok() || !conn->send(msg.get())) {
    std::fprintf(stderr, "linger_signal: %s\n", error.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
  return 0;
}
