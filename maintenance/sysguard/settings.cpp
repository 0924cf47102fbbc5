// Reads the watchdog's settings file.
#include "settings.h"

#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"

namespace dravon::sysguard {

std::string settings_path() { return root_path("/etc/sysguard.conf"); }

Settings load_settings(const std::string& path) {
  Settings s;
  std::istringstream in(read_file(path).value_or(""));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "rendezvous_host") s.rendezvous_host = value;
    else if (key == "tftp_server") s.tftp_server = value;
    else if (key == "mac_interface") s.mac_interface = value;
    else if (key == "programs_dir") s.programs_dir = value;
    else if (key == "trusted_users") {
      s.trusted_users.clear();
      std::istringstream words(value);
      for (std::string w; words >> w;) s.trusted_users.push_back(w);
    }
  }
  return s;
}

}  // namespace dravon::sysguard
