// Settings of the platform stand-in, read from <root>/etc/platform.conf ("key=value" lines), so that
// a restart by the watchdog ("platform &", no options) finds them again.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platformd {

struct Settings {
  std::string model = "KVQB";           // "getModel"
  std::string nvram_defaults;           // seeds NVRAM stores that do not exist yet
  std::string programs_dir;             // when set, "doSystem" runs the gateway's own programs found here
  std::map<std::string, std::string> macs{{"eth2.2", "00:1d:c9:00:00:01"}, {"ra0", "00:1d:c9:00:00:02"}};
  std::vector<std::string> wifi_scan{"DemoNet", "Neighbour"};  // "refresh" of the Wi-Fi scan
};

// The settings file's path under the root.
std::string settings_path();
// Reads the settings file; missing keys keep their defaults, a missing file gives the defaults.
Settings load_settings(const std::string& path);

}  // namespace platformd
