// Actions on the board itself (file-system sync, restart) behind one seam. On the board they act;
// under a root prefix (tests, the demo) they only append a line each to <root>/var/log/board.log,
// so nothing ever restarts or flushes the machine the tests run on.
#pragma once

#include <string>
#include <string_view>

#include <ctime>

namespace dravon::board {

// The record of actions under a root prefix.
std::string record_path();

// Writes every dirty file-system buffer to storage: "sync".
void sync_filesystems();
// Restarts the board at once, without a sync of its own: "reboot". Returns only when the restart
// failed (false, errno set) or was recorded (true).
bool restart();

}  // namespace dravon::board

namespace dravon::board {

// Sets the kernel's host name to the whole of `name`: "sethostname <name>". False when the kernel
// refused it (errno set) or the record could not be written.
bool set_host_name(std::string_view name);

}  // namespace dravon::board

namespace dravon::board {

// Sets the system clock to `t` (seconds since the epoch): "settime <t>". False when the kernel
// refused it (errno set) or the record could not be written.
bool set_clock(time_t t);

}  // namespace dravon::board
