// Process supervision: once a second sysguard checks that the five watched programs run, restarts
// a missing one after writing its crash log (backing off from one that keeps dying), logs CPU
// overloads, and keeps the software watchdog that the automation engine feeds with "kick_thedog".
// One pass is one call of pass(); its sleeps are on the injectable clock, and a SIGUSR1 (a crashed
// daemon's wake-up) cuts them short.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crash_log.h"
#include "dravon/clock.h"
#include "guard_state.h"
#include "proc_reader.h"
#include "settings.h"

namespace dravon::sysguard {

struct WatchedProcess {
  const std::string name;  // compared with the first word of a command line
  long pid = 0;            // found by the current scan; 0 = not found
  int overloadCount = 0;   // CPU overload logs written so far (at most 11)
  std::vector<long> decoys;  // processes of other users named so at the last scan (each logged once)
  // Restarts back off while the program keeps dying: no restart before nextRestart; the wait
  // doubles with each restart up to a minute and is cleared once the program stays up.
  Clock::duration restartDelay{0};
  Clock::time_point nextRestart{};
  std::optional<Clock::time_point> upSince;  // running at every scan since then
};

class Supervisor {
 public:
  // NVRAM values asked of the platform process (dbus_get_nvram); nothing when it does not answer.
  using NvramQuery = std::function<std::optional<std::string>(const std::string& key)>;

  Supervisor(GuardState& state, const Settings& settings, const CrashLog& crashLog, NvramQuery nvram,
             board::ProcReader procs = board::ProcReader());

  // Creates one record at the end of watchList.
  void addWatchedProcess(const std::string& name);
  // The five records in the order every scan visits them.
  void addWatchedProcesses();
  // Sets cpu_tick from sysconf and logs it.
  void initCpuTick();

  // One pass of the loop, its sleeps included. Runs on the main thread.
  void pass();
  // The /proc scan, then checkNeedUpload.
  void checkAllProcesses();
  WatchedProcess* searchProcess(const std::string& name);
  void checkNeedUpload();
  // Whole-system user load since the previous call, in percent.
  int cpu_usage();
  // A process's CPU share over its life, in percent; -1 when its stat cannot be read.
  int readProcessLoading(long pid);
  // The first process whose program word is `name`; -1 when none.
  long proc_find(const std::string& name) const;
  // Sleeps on the clock; a SIGUSR1 seen during the sleep ends it at once.
  void doNanoSleep(long sec, long nsec);

  // The SIGUSR1 flag: set by the signal handler (async-signal-safe), read by doNanoSleep.
  std::atomic<int>& sigusr1Flag() { return sigusr1Flag_; }
  const std::vector<WatchedProcess>& watchList() const { return watchList_; }
  int tunnelMissCount() const { return tunnelMissCount_; }
  void set_cpu_tick(long ticks) { cpu_tick_ = ticks; }

 private:
  void restart(WatchedProcess& wp, Clock::time_point now);
  void restartDravonSDK();
  void restartPeertunneld();
  void restartVelmorm2m();

  GuardState& state_;
  const Settings& settings_;
  const CrashLog& crashLog_;
  NvramQuery nvram_;
  board::ProcReader procs_;

  std::vector<WatchedProcess> watchList_;
  int dogCount_ = 0;    // owned by the loop
  int pauseCount_ = 0;  // owned by the loop; cleared only by the forced platform restart
  int tunnelMissCount_ = 0;
  long cpu_tick_ = 100;
  std::atomic<int> sigusr1Flag_{0};
  uint64_t cpuPrevious_[8] = {};  // user, nice, system, idle, iowait, irq, softirq, steal
};

// Makes the calling thread the one whose SIGUSR1 counts (mainTid): installs sighandler, which only
// sets `supervisor`'s flag and writes to a pipe, and starts (once) the thread that turns each byte
// into a wake of the clock. Every other thread must block SIGUSR1.
void installSigusr1(Supervisor& supervisor);

}  // namespace dravon::sysguard
