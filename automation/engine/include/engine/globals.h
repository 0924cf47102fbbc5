// The automation engine's process-wide values: the stop flag, the settings read from NVRAM at
// start, the start-up phase, the event-log and scene values other threads print, and the texts
// (LAN MAC, gateway UUID) set once at start. Every value is atomic or behind its own mutex.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/records.h"

namespace app {

// A text written by one thread and read by others.
class SharedText {
 public:
  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Set when the process stops; the event queue then takes nothing more.
extern std::atomic<int> app_quit;
// Linux thread id of the main thread.
extern std::atomic<pid_t> mainThreadId;
// The LAN MAC "%02X:%02X:%02X:%02X:%02X:%02X"; empty when it could not be read.
extern SharedText lan_mac;
// The gateway UUID handed to the push senders (at most 31 characters).
extern SharedText tutkUUID;

// Settings read from NVRAM at start (and some again on request).
extern std::atomic<int> appstart_time_flag;
extern std::atomic<uint32_t> checkbox;
extern std::atomic<double> lon;
extern std::atomic<double> lat;
extern std::atomic<int> enast;
extern std::atomic<int> Check_reply;
extern std::atomic<int> Enablupdatepush;

// Start-up finished: configuration writes and macros are accepted only when 1.
extern std::atomic<int> gateway_app_star2;
// The one-time device refresh after start is still due; printed as "gateway_app_star".
extern std::atomic<int32_t> gateway_app_star;
// How many of the newest event-log entries the "recent" signal carries.
extern std::atomic<uint32_t> recentLogNum;
// Run the minute step at the next housekeeping call; reread "setDST" at the next minute step.
extern std::atomic<int> astclockflag;
extern std::atomic<int> setDSTflag;
// The daylight-saving rule.
extern std::atomic<int> enableDTS, save_start_month, save_start_day, save_start_hour, save_end_month, save_end_day,
    save_end_hour;
// Last sun times sent to the controller daemon (seconds since the epoch); 0 sends them again.
extern std::atomic<int> sunrise;
extern std::atomic<int> sunset;
// Minute steps since the last device event.
extern std::atomic<int32_t> abortCount;
// The scene-execution check, printed in the event-log text.
extern std::atomic<int32_t> scene_exec_check_enable, scene_success, deoscene_n_run, scene_device_success_number,
    scene_device_number_total;

// Milliseconds of the wall clock: (seconds mod 1,000,000) x 1000 + milliseconds. Wraps from
// 999,999,999 to 0, so two readings compare only on that circle (msDiff, msReached).
uint32_t tid_ms_timestamp();
// Whether the millisecond time `now` has reached `due`.
inline bool msReached(uint32_t now, uint32_t due) { return msDiff(now, due) >= 0; }

}  // namespace app
