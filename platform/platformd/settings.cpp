// Reads the platform stand-in's settings file.
#include "settings.h"

#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"

namespace platformd {

std::string settings_path() { return dravon::root_path("/etc/platform.conf"); }

Settings load_settings(const std::string& path) {
  Settings s;
  auto text = dravon::read_file(path);
  if (!text) return s;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "model") {
      s.model = value;
    } else if (key == "nvram_defaults") {
      s.nvram_defaults = value;
    } else if (key == "programs_dir") {
      s.programs_dir = value;
    } else if (key.rfind("mac.", 0) == 0) {
      s.macs[key.substr(4)] = value;
    } else if (key == "wifi_scan") {
      s.wifi_scan.clear();
      std::istringstream names(value);
      for (std::string n; std::getline(names, n, ',');)
        if (!n.empty()) s.wifi_scan.push_back(n);
    }
  }
  return s;
}

}  // namespace platformd
