// Reads the camera agent's settings file.
#include "settings.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"

PortalSettings loadPortalSettings() {
  PortalSettings s;
  std::optional<std::string> text = dravon::read_file(dravon::root_path("/etc/tavlo_init.conf"));
  if (!text) return s;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "portal_host" && !value.empty()) {
      s.portalHost = value;
    } else if (key == "portal_port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (!value.empty() && *end == '\0' && port >= 1 && port <= 65535) s.portalPort = static_cast<int>(port);
    }
  }
  return s;
}
