// Helpers of the tests against the independent Z-Wave peer: files the peer and the monitors write,
// and the daemon driven over the system bus as other processes drive it.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"

namespace dravon::test {

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The daemon's literal reply to a JSON request sent with dbus-send, without the blanks around it;
// empty without an answer within `reply` (the command itself is bounded 10 s later).
inline std::string AskSdk(const std::string& request, std::chrono::seconds reply = std::chrono::seconds(10)) {
  std::string out = run({"dbus-send", "--system", "--print-reply=literal",
                         "--reply-timeout=" + std::to_string(std::chrono::milliseconds(reply).count()),
                         "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk", "com.DravonTech.json.command.command",
                         "string:" + request},
                        reply + std::chrono::seconds(10))
                        .out;
  out.erase(0, out.find_first_not_of(" \n"));
  out.erase(out.find_last_not_of(" \n") + 1);
  return out;
}

// dbus-monitor printing the daemon's "triggerAPP" signals to `output`.
inline Process MonitorTriggers(const std::string& output) {
  return Process::start(
      {"dbus-monitor", "--system", "type='signal',interface='com.DravonTech.signal.event',member='triggerAPP'"}, {},
      output);
}

}  // namespace dravon::test
