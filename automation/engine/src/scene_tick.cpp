// The scene-command step of the tick: a working tick every step interval / 100 ticks takes the
// first due timed command, sends it by its channel's function type, and lowers the send flag once
// the list is empty and the last due time a second and a step behind. Runs on the timer thread;
// takes TheadList_mutex and allDevs_mutex, each alone and never across a send.
#include <cinttypes>
#include <mutex>

#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/func_types.h"
#include "engine/globals.h"
#include "engine/scene_exec.h"
#include "engine/scene_tick.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr int32_t kGetSwitchValue = 110;  // on a switch or meter: ask for the state instead
constexpr int64_t kIdleAfterMs = 1000;

// The command for a channel found in the snapshot.
std::optional<SceneCommand> byFunctionType(int64_t functype, int64_t uid, int64_t chid, int64_t val) {
  switch (functype) {
    case kFuncMeter:
    case kFuncSwitch:
      return SceneCommand{val == kGetSwitchValue ? "getswitch" : "switch", uid, chid, val};
    case kFuncThermostatFan:
      return SceneCommand{"thermostatfan", uid, -1, val};
    case kFuncThermostatMode:
      return SceneCommand{"thermostatmode", uid, -1, val};
    case kFuncThermostatTemp:
      return SceneCommand{"thermostattemp", uid, -1, val, true};
    case kFuncAvControl:
      return SceneCommand{"simpleAVcontrol", uid, chid, val};
    case kFuncVirtualTimer:
      return std::nullopt;
    case kFuncCamera:
      return SceneCommand{"snapshot", uid, chid, val};
    default:
      return SceneCommand{"switch", uid, chid, val};
  }
}

}  // namespace

std::optional<SceneCommand> sceneCommandFor(const TARGET_Comp& entry, const GetDev* snapshot) {
  const int64_t val = entry.value;
  if (entry.dev == kDelayUid) return std::nullopt;
  if (entry.dev > kCameraUidAbove) return SceneCommand{"snapshot", entry.dev, -1, val};
  const GetDev_dev* device = searchDeviceFromGetDev(snapshot, entry.dev);
  if (!device) return std::nullopt;
  const GetDev_channel* channel = searchChannelFromGetDev(device, entry.ch);
  if (!channel) {
    APP_LOG(6, "not found dev: %lld, ch : %lld, allDev addr: 0x%" PRIxPTR ", getDev addr: 0x%" PRIxPTR "\n",
            static_cast<long long>(entry.dev), static_cast<long long>(entry.ch), reinterpret_cast<uintptr_t>(snapshot),
            reinterpret_cast<uintptr_t>(device));
    return SceneCommand{"switch", entry.dev, entry.ch, val};
  }
  return byFunctionType(channel->functype, entry.dev, entry.ch, val);
}

void sendSceneCommand(const SceneCommand& c) {
  if (c.temperature)
    sendZwaveTempCmd(c.cmd, c.uid, c.chid, c.val);
  else
    sendZwaveCmd(c.cmd, c.uid, c.chid, c.val);
}

void SceneTick::do_scene_schedule() {
  if (++scene_tick_count_ >= sceneQueue.scene_time_index / 100) {
    scene_tick_count_ = 0;
    if (sceneQueue.scene_send_flag == 1) sendDueCommand();
  }
  if (++scene_init_index_ >= 10) {
    scene_init_index_ = 0;
    scene_int();
  }
}

void SceneTick::sendDueCommand() {
  const uint32_t now = tid_ms_timestamp();
  // How much later than one step after the last working tick this one comes: after a pause only
  // commands overdue by more than the pause leave, the others one per working tick.
  const int64_t lateness = int64_t{msSince(now, last_tid_ms_timestamp_)} - sceneQueue.scene_time_index;
  last_tid_ms_timestamp_ = now;

  Owned<TARGET_Comp> due;
  {
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    due = searchanddelTargetComp(now, lateness, TheadListHead);
  }
  if (due) {
    std::optional<SceneCommand> command;
    {
      std::lock_guard<std::mutex> lock(allDevs_mutex);
      command = sceneCommandFor(*due, allDev.get());
    }
    if (command) sendSceneCommand(*command);
  }

  std::lock_guard<std::mutex> lock(TheadList_mutex);
  const int32_t interval = sceneQueue.scene_time_index;
  if (TheadListHead.empty() && msReached(now, msAdd(sceneQueue.last_time, int64_t{interval} + kIdleAfterMs))) {
    sceneQueue.scene_send_flag = 0;
    sceneQueue.scene_time_index = kDefaultStepInterval;
  }
}

}  // namespace app
