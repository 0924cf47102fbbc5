// Reads the watchdog's settings file.
#include "settings.h"

#include <sstream>

#include "dravon/settings_file.h"

namespace dravon::sysguard {

Settings load_settings(const std::string& board_path) {
  Settings s;
  const SettingsMap file = readSettingsFile(board_path);
  s.rendezvous_host = settingText(file, "rendezvous_host", s.rendezvous_host);
  s.tftp_server = settingText(file, "tftp_server", s.tftp_server);
  s.mac_interface = settingText(file, "mac_interface", s.mac_interface);
  s.programs_dir = settingText(file, "programs_dir", s.programs_dir);
  std::istringstream users(settingText(file, "trusted_users", ""));
  for (std::string w; users >> w;) s.trusted_users.push_back(w);
  return s;
}

}  // namespace dravon::sysguard
