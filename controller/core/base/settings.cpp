// Reads the controller daemon's board settings.
#include "base/settings.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"

namespace {
std::mutex settingsLock;
std::shared_ptr<const SdkSettings> current;

std::vector<std::string> Words(const std::string& v) {
  std::vector<std::string> out;
  std::istringstream in(v);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
}  // namespace

SdkSettings SdkSettings::parse(const std::string& text) {
  SdkSettings s;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "system_port") {
      s.systemPort = value;
    } else if (key == "watchdog_guard") {
      std::vector<uint8_t> guard;
      for (const auto& w : Words(value)) {
        char* end = nullptr;
        const unsigned long b = strtoul(w.c_str(), &end, 16);
        if (*end != '\0' || b > 0xFF) break;
        guard.push_back(static_cast<uint8_t>(b));
      }
      if (guard.size() == 7) s.watchdogGuard = guard;  // anything else keeps the board's value
    } else if (key == "watchdog_wakeup") {
      auto argv = Words(value);
      if (!argv.empty()) s.watchdogWakeup = argv;
    } else if (key == "command_signal_users") {
      s.commandSignalUsers = Words(value);
    } else if (key == "json_command_max" || key == "job_queue_max") {
      char* end = nullptr;
      const unsigned long long n = strtoull(value.c_str(), &end, 10);
      if (!value.empty() && *end == '\0' && n > 0)
        (key == "json_command_max" ? s.jsonCommandMax : s.jobQueueMax) = static_cast<size_t>(n);
    } else if (key == "lan_interface") {
      s.lanInterface = value;
    } else if (key == "discovery_interfaces") {
      s.discoveryInterfaces = Words(value);
    }
  }
  return s;
}

void SdkSettings::reload() {
  auto text = dravon::read_file(dravon::root_path("/etc/dravon-sdk.conf"));
  auto s = std::make_shared<const SdkSettings>(text ? parse(*text) : SdkSettings{});
  std::lock_guard<std::mutex> g(settingsLock);
  current = s;
}

const SdkSettings& SdkSettings::get() {
  std::lock_guard<std::mutex> g(settingsLock);
  if (!current) {
    auto text = dravon::read_file(dravon::root_path("/etc/dravon-sdk.conf"));
    current = std::make_shared<const SdkSettings>(text ? parse(*text) : SdkSettings{});
  }
  return *current;
}
