// State that the device control commands leave for the switch reports: when each gid was last
// actuated (the report measures the device's response time from it), the two-relay switches' last
// command times, the colour levels last sent, and the scene-device counter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t kPerGidEntries = 512;

// Per gid: 1 while a response time is to be measured from last_exe_tStart.
extern std::array<std::atomic<uint8_t>, kPerGidEntries> exe_duration_flag;
// Per gid: wall-clock time of the last actuation, under exeStartLock.
struct ExecutionStart {
  int64_t sec = 0;
  int32_t usec = 0;
};
extern std::mutex exeStartLock;
extern std::array<ExecutionStart, kPerGidEntries> last_exe_tStart;
// Per gid: seconds since the epoch of the last "switch" with 251/252 and with 253/254.
extern std::array<std::atomic<uint32_t>, kPerGidEntries> nowtimeKVRT_251_252, nowtimeKVRT_253_254;
// The colour level last set per component id 0 to 4.
extern std::array<std::atomic<uint8_t>, 5> Colorvalue;
// Set by "set_s_dev_num"; paces the re-query of the smart switches.
extern std::atomic<uint32_t> gSceneDeviceCounter;

// Marks `uid` as actuated now (nothing for a uid outside the tables).
void MarkExecutionStart(int32_t uid);
// The last actuation of `gid` (zero when none or outside the tables).
ExecutionStart GetExecutionStart(int32_t gid);
