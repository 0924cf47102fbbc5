// The board actions: system calls on the board, lines in a record under a root prefix.
#include "board.h"
#include "board_record.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dravon/fileio.h"
#include "dravon/paths.h"

namespace dravon::board {

bool on_board() { return root_prefix().empty(); }

bool record(const std::string& action) {
  std::string path = record_path();
  make_dirs(path.substr(0, path.rfind('/')));
  // The web server's children record here as well as root's daemons: one file for all of them.
  if (append_log_file(path, action + "\n", 0644, LogFileOwner::any_user)) return true;
  const int saved = errno;
  std::fprintf(stderr, "board: %s not recorded in %s: %s\n", action.c_str(), path.c_str(), std::strerror(saved));
  errno = saved;
  return false;
}

std::string record_path() { return root_path("/var/log/board.log"); }

void sync_filesystems() {
  if (on_board())
    ::sync();
  else
    record("sync");
}

bool restart() {
  if (!on_board()) return record("reboot");
  return ::reboot(RB_AUTOBOOT) == 0;
}

}  // namespace dravon::board

namespace dravon::board {

bool set_host_name(std::string_view name) {
  if (!on_board()) return record("sethostname " + std::string(name));
  return ::sethostname(name.data(), name.size()) == 0;
}

}  // namespace dravon::board

namespace dravon::board {

bool set_clock(time_t t) {
  if (!on_board()) return record("settime " + std::to_string(static_cast<long long>(t)));
  struct timespec ts {};
  ts.tv_sec = t;
  return ::clock_settime(CLOCK_REALTIME, &ts) == 0;
}

}  // namespace dravon::board
