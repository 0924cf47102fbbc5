// The engine's clock: a timer thread that runs the 95 ms scene tick (first after 999,999 us), and
// the tick itself with its housekeeping step every tenth tick; also the whole-system device
// snapshot `allDev` and its refresh. The tick never runs inside a signal handler, and device-event
// handling suspends it while an event is handled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/records.h"
#include "dravon/clock.h"

namespace app {

constexpr std::chrono::microseconds kTickPeriod{95000};
constexpr std::chrono::microseconds kFirstTick{999999};

// Runs `tick` on a thread of its own, one-shot and re-armed for kTickPeriod as each tick begins,
// on the process clock (dravon::Clock).
class TickTimer {
 public:
  explicit TickTimer(std::function<void()> tick);
  ~TickTimer();  // stop()
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  // Arms the first tick `first` from now and starts the thread.
  void start(std::chrono::microseconds first = kFirstTick);
  // Cancels the pending tick, after the tick in progress (if any) has finished, and returns the
  // time it still had to run (0 when none was pending).
  std::chrono::microseconds suspend();
  // Arms a tick `left` from now; kTickPeriod when fewer than 6 us were left.
  void resume(std::chrono::microseconds left);
  // The time until the pending tick, or nothing when none is pending.
  std::optional<std::chrono::microseconds> pending() const;
  // Ends the thread. A thread asleep on a manual clock wakes only when that clock reaches the end of
  // its sleep, so a test moves the clock on after requestStop until stop returns.
  void requestStop();
  void stop();

 private:
  void run();
  // Waits until `due` or a change of state; the lock is held again on return.
  void waitUntil(dravon::Clock::time_point due, std::unique_lock<std::mutex>& lock);

  std::function<void()> tick_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::optional<dravon::Clock::time_point> deadline_;
  bool ticking_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The tick's work: the scene-command step on every tick, the housekeeping step on every tenth,
// and in it a minute step about once a minute (at once after a location change). Runs on the timer
// thread only; tests call its steps directly. Its counters are touched by the tick alone, except
// abortCount, which every device event clears.
class SceneTick {
 public:
  void do_scene_schedule();
  void scene_int();

  int32_t watchDogCount() const { return watchDogCount_; }
  int32_t resettime1440() const { return resettime1440_; }
  // The clock reading of the last working tick.
  uint32_t last_tid_ms_timestamp() const { return last_tid_ms_timestamp_; }

 private:
  // A working tick: sends the first due timed command, if any, then winds the scene machinery
  // down once every command is sent and the last one is a second past.
  void sendDueCommand();
  // Steps 4 to 16 of the housekeeping call; `hour` is the local hour read at the call's start.
  void minuteStep(int hour);
  void sunTimes();

  int32_t scene_tick_count_ = 0;  // ticks since the last working tick
  uint32_t last_tid_ms_timestamp_ = 0;
  int32_t scene_init_index_ = 0;
  int32_t watchDogCount_ = 0;
  int32_t resettime1440_ = 30;  // minute steps, back to 0 at 30 or more
  int32_t savedataFlag1_ = 1;   // the 01:00-hour "savedata" is due
  int32_t savedataFlag13_ = 1;  // the 13:00-hour one
  int32_t lastEnableDTS_ = 0;
  // Reread the daylight-saving window when resettime1440 comes to dstReloadAt_; never cleared.
  int32_t dstReloadPending_ = 0;
  int32_t dstReloadAt_ = 0;
  int32_t flagofast_ = 0;  // sun times were sent, so they are cleared once when switched off
};

// What the tick sends for one taken timed command.
struct SceneCommand {
  std::string cmd;
  int64_t uid = 0;
  int64_t chid = -1;  // -1: no "chid"
  int64_t val = 0;
  bool temperature = false;  // "thermostattemp": a method call with "temp" = val and "unit" 1

  bool operator==(const SceneCommand& o) const {
    return cmd == o.cmd && uid == o.uid && chid == o.chid && val == o.val && temperature == o.temperature;
  }
};

// The command for a taken entry: nothing for a delay marker; "snapshot" for a camera uid, looked
// up nowhere; otherwise chosen by the function type of its channel in `snapshot`: nothing when the
// device is missing (or there is no snapshot), "switch" when only the channel is. The caller holds
// allDevs_mutex when `snapshot` is allDev.
std::optional<SceneCommand> sceneCommandFor(const TARGET_Comp& entry, const GetDev* snapshot);
// Sends it to the controller daemon: a "command" signal, or for "thermostattemp" a method call
// that blocks the calling thread up to its 2000 ms time-out (its reply is ignored).
void sendSceneCommand(const SceneCommand& command);

// Seconds since the epoch below which the clock counts as not yet set (2017-10-22).
constexpr int64_t kValidClock = 1508689534;

// Replaces `allDev` by the controller daemon's answer to "getdevice" for uid 256 (nothing when it
// did not answer). Asks without a lock, then takes allDevs_mutex to swap.
void updateAllDev();

}  // namespace app
