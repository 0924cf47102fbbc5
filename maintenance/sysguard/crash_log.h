// Crash logs: a text file in /tmp named after the firmware version, the gateway's MAC address, the
// time, the program and the reason, holding the most recent records of the log device; handed to
// the outside uploader `report`. Also sysguard's own crash: the SIGSEGV handler only starts
// sysguard again in its crash-log mode, which writes the log, waits for `report` and reboots.
#pragma once

#include <optional>
#include <string>

#include "guard_state.h"
#include "settings.h"

namespace dravon::sysguard {

// The six bytes of the hardware address of `ifname` (SIOCGIFHWADDR): 0, or -1 on failure.
int getIfMac(const std::string& ifname, unsigned char mac[6]);

class CrashLog {
 public:
  CrashLog(const GuardState& state, const Settings& settings) : state_(state), settings_(settings) {}

  // "v<fw_ver>_<mac>_<hhmmss>_<name>_<reason>.txt" at the clock's local wall time; nothing when
  // the MAC address cannot be read.
  std::optional<std::string> genLogFileName(const std::string& name, const std::string& reason) const;
  // Writes the header and the last `records` records of the log device (only those tagged
  // `tagFilter` when given, each read still counting) into `path`, created with mode 0600, never
  // through a symbolic link nor into another user's file. 1 written, 0 when the file cannot be created.
  int writeLog(const std::string& path, const std::optional<std::string>& tagFilter, int records) const;
  // Writes one crash log into /tmp, after pruning there (see pruneCrashLogs) so that with it the
  // newest `crash_logs_kept` are left, and starts `report -f <file> -m <model>`: detached, except for
  // sysguard's own crash, which waits for it and then syncs and reboots the board. False only when
  // that reboot failed.
  bool uploadLog(const std::string& name, const std::string& reason, const std::optional<std::string>& model,
                 const std::optional<std::string>& tagFilter, int records) const;

 private:
  const GuardState& state_;
  const Settings& settings_;
};

// Removes the oldest crash logs in `folder` (by modification time) until `keep` are left: regular
// files named as genLogFileName names them and owned by this process's effective user; nothing
// else is counted or touched. The number removed.
size_t pruneCrashLogs(const std::string& folder, size_t keep);

// The own-crash path. prepareCrashArgs (re)builds the crash-log mode's command line from the
// current `fw_ver` and `model`; call it at start-up and whenever one of them changes.
// installCrashHandler installs SIGSEGV_handler, which forks, runs that command line, waits for it
// and ends the process.
void prepareCrashArgs(const GuardState& state);
void installCrashHandler();

// The first argument of the crash-log mode, then "--fw-ver=..." and "--model=..." when known.
constexpr const char* kCrashLogOption = "--crash-log";
// The crash-log mode's work: the log lines of the crash, the log with `report` waited for, the
// reboot. Returns only when the board could not be restarted.
int crashLogMain(const GuardState& state, const Settings& settings);

}  // namespace dravon::sysguard
