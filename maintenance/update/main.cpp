// update: writes firmware into flash. A raw image (-d) goes to an offset (-a) of the whole flash; a
// kernel image (-k) is checked for the model (-m) and written into both boot slots. Progress is
// served on the bus; after a successful write the board restarts (-r seconds later).
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board.h"
#include "dravon/clock.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "flash_writer.h"
#include "image_check.h"
#include "progress.h"
#include "update_bus.h"

using namespace dravon::update;

namespace {

// The status text when no boot slot could be written.
constexpr const char* kFailedStatus = "update failed";

struct Options {
  uint32_t address = 0;  // -a
  std::string data;      // -d
  std::string kernel;    // -k
  std::string model;     // -m
  int reboot_delay = 0;  // -r
  bool bad = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int c; (c = ::getopt(argc, argv, "a:d:k:m:r:")) != -1;) {
    switch (c) {
      case 'a': {
        unsigned int address = 0;
        o.address = std::sscanf(optarg, "0x%x", &address) == 1 ? address : 0;
        break;
      }
      case 'd': o.data = optarg; break;
      case 'k': o.kernel = optarg; break;
      case 'm': o.model = optarg; break;
      case 'r': o.reboot_delay = std::max(0, std::atoi(optarg)); break;
      default: o.bad = true;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse_options(argc, argv);
  if (opt.bad) {
    dravon_log_write(6, __func__, __LINE__, kTag, "parameter error.\n");
    return -1;
  }
  if (opt.model.empty()) {
    dravon_log_write(6, __func__, __LINE__, kTag, "model string is NULL\n");
    return -1;
  }
  // The paths are the board's (/tmp/uImage): they resolve under the root prefix.
  const std::string data = dravon::root_path(opt.data);
  const std::string kernel = dravon::root_path(opt.kernel);
  kernelPath = kernel;

  updateStatus("updating");
  UpdateBus bus;
  bus.dbus_init();
  bus.signal_update_alive(1);
  bus.dbus_control_LED("LOGO", 4);

  int result = 0;
  if (!data.empty()) {
    bus.dbus_control_LED("LOGO", 1);
    if (!updateFlash(data, opt.address)) return -1;
    ::unlink(data.c_str());
    result = 1;
  }

  updateStatus("checkKernelCRC...");
  if (!kernel.empty() && checkKernelCRC(kernel, opt.model)) {
    updateStatus("updateDualImages...");
    result = updateDualImages(kernel, [&bus] { bus.signal_Kelvanu_disconnect(1); }) ? 1 : 0;
    updateStatus(result == 1 ? "rebooting..." : kFailedStatus);
  }
  if (!kernel.empty()) ::unlink(kernel.c_str());

  bus.dbus_control_LED("LOGO", 1);
  bus.dbus_control_LED("AROUND", 1);

  if (result == 1) {
    dravon::Clock::get().sleep_for(std::chrono::seconds(opt.reboot_delay));
    dravon_log_write(3, __func__, __LINE__, kTag, "reboot\n");
    // What the write left in the page cache of other files must not be lost with the restart.
    dravon::board::sync_filesystems();
    if (!dravon::board::restart()) dravon_log_write(6, __func__, __LINE__, kTag, "reboot failed\n");
    return 0;
  }
  bus.signal_update_alive(0);
  bus.dbus_close();
  return 0;
}
