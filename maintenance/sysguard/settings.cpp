// Reads the watchdog's settings file.
#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "dravon/settings_file.h"
#include "dravonlog.h"

namespace dravon::sysguard {

namespace {

// A uid that a `trusted_users` word names: a number, or a user of this system.
std::optional<uid_t> uid_of(const std::string& word) {
  char* end = nullptr;
  unsigned long n = std::strtoul(word.c_str(), &end, 10);
  if (!word.empty() && *end == '\0') return static_cast<uid_t>(n);
  std::vector<char> buf(4096);
  passwd pw{}, *found = nullptr;
  if (getpwnam_r(word.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

}  // namespace

bool Settings::trusts(uid_t uid) const {
  return uid == 0 || uid == ::geteuid() ||
         std::find(trusted_users.begin(), trusted_users.end(), uid) != trusted_users.end();
}

Settings load_settings(const std::string& board_path) {
  Settings s;
  const SettingsMap file = readSettingsFile(board_path);
  s.rendezvous_host = settingText(file, "rendezvous_host", s.rendezvous_host);
  s.tftp_server = settingText(file, "tftp_server", s.tftp_server);
  s.mac_interface = settingText(file, "mac_interface", s.mac_interface);
  s.programs_dir = settingText(file, "programs_dir", s.programs_dir);
  s.crash_logs_kept = settingInt(file, "crash_logs_kept", s.crash_logs_kept, 1, 1000);
  std::istringstream users(settingText(file, "trusted_users", ""));
  // Looked up now, not at each scan: a failed look-up then would make the gateway's own program a
  // decoy and start a second copy of it.
  for (std::string w; users >> w;) {
    if (auto uid = uid_of(w))
      s.trusted_users.push_back(*uid);
    else
      dravon_log_write(5, __func__, __LINE__, kTag, "trusted user %s unknown, left out\n", w.c_str());
  }
  return s;
}

}  // namespace dravon::sysguard
