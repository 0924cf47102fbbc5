// The per-gid state shared by the device control commands (listener thread) and the switch
// reports (serial thread).
#include "switch_state.h"

#include <chrono>

#include "dravon/clock.h"

std::array<std::atomic<uint8_t>, kPerGidEntries> exe_duration_flag{};
std::mutex exeStartLock;
std::array<ExecutionStart, kPerGidEntries> last_exe_tStart{};
std::array<std::atomic<uint32_t>, kPerGidEntries> nowtimeKVRT_251_252{}, nowtimeKVRT_253_254{};
std::array<std::atomic<uint8_t>, 5> Colorvalue{};
std::atomic<uint32_t> gSceneDeviceCounter{3000};

namespace {
bool InTables(int32_t uid) { return uid >= 0 && uid < kPerGidEntries; }
}  // namespace

void MarkExecutionStart(int32_t uid) {
  if (!InTables(uid)) return;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      dravon::Clock::get().wall().time_since_epoch())
                      .count();
  {
    std::lock_guard<std::mutex> g(exeStartLock);
    last_exe_tStart[uid] = {us / 1000000, static_cast<int32_t>(us % 1000000)};
  }
  exe_duration_flag[uid] = 1;
}

ExecutionStart GetExecutionStart(int32_t gid) {
  if (!InTables(gid)) return {};
  std::lock_guard<std::mutex> g(exeStartLock);
  return last_exe_tStart[gid];
}
