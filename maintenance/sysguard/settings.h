// The watchdog's installation settings, read from <root>/etc/sysguard.conf ("key=value" lines).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dravon::sysguard {

// The tag of every log line of the watchdog.
constexpr const char* kTag = "watchdog";

struct Settings {
  std::string rendezvous_host = "rendezvous.dravon-tech.com";  // velmorm2m's rendezvous server
  std::string tftp_server;                                      // whole-flash images; "" = none
  std::string mac_interface = "eth2.2";                         // the gateway's identity in crash-log names
  std::string programs_dir;                                     // "" = the programs are found on PATH
  std::vector<uid_t> trusted_users;                             // besides root and sysguard's own user
  int crash_logs_kept = 5;                                      // crash logs left in /tmp, the oldest removed

  // Whether `uid` is one of the gateway's own users: root, sysguard's own user or a trusted user.
  bool trusts(uid_t uid) const;
};

// The settings file's values over the defaults; a missing file gives the defaults. The names of
// `trusted_users` (user names or numbers) are looked up here once; an unknown one is logged and left out.
Settings load_settings(const std::string& board_path = "/etc/sysguard.conf");

}  // namespace dravon::sysguard
