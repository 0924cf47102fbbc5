// Scene execution: each comp of a scene becomes a TARGET_Comp due one step interval after the one
// before (a delay comp moves the due time by its own length, a 505 comp changes the interval), in
// the engine's millisecond clock; the tick sends them. Runs on the caller's thread; one conversion
// at a time under Macro_op_mutex.
#include "engine/scene_exec.h"

#include <chrono>
#include <mutex>

#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine_log.h"

namespace app {

SceneQueueState sceneQueue;

void SceneQueueState::reset() {
  scene_time_index = kDefaultStepInterval;
  last_time = 0;
  json_last_time = 0;
  scene_send_flag = 0;
  scene_has_delay = 0;
}

namespace {

constexpr int64_t kNoSceneNumber = 99;  // the start status of a scene without an ID
constexpr int64_t kLastTimeWindowMs = 120000;

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t wallSeconds() {
  auto since = dravon::Clock::get().wall().time_since_epoch();
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A 505 comp's value in tenths of a second: 1 to 99 sets the interval, anything else 200 ms.
int32_t stepIntervalOf(int64_t value) {
  return value >= 1 && value <= 99 ? static_cast<int32_t>(value) * 100 : kDefaultStepInterval;
}

}  // namespace

void doScene(const Scene* scene) {
  if (!scene) {
    APP_LOG(6, "scene is NULL\n");
    return;
  }
  int32_t count = 0;
  bool hasDelay = false;
  {
    std::lock_guard<std::mutex> lock(doscene_act_mutex);
    for (const auto& comp : scene->comps) {
      ++count;
      hasDelay |= comp->dev == kDelayUid;
    }
    sceneQueue.scene_has_delay = hasDelay ? 1 : 0;
  }
  scene_device_number_total = count;
  if (Check_reply == 1 && !hasDelay) {
    std::lock_guard<std::mutex> lock(doscene_act_mutex);
    int64_t number = scene->ID == 0 ? kNoSceneNumber : low32(scene->ID);
    sendZwaveCmd("set_s_sta_num", DEVICE_UID_511_SCENE_STATUS, number, 1);
  }
  doScene_next(scene);
}

void doScene_next(const Scene* scene) {
  const uint32_t now = tid_ms_timestamp();
  if (!scene) {
    APP_LOG(6, "scene is NULL\n");
    return;
  }
  // A last_time behind now or far ahead of it belongs to scenes long gone.
  int32_t ahead = msDiff(sceneQueue.last_time, now);
  if (ahead < 0 || ahead > kLastTimeWindowMs) sceneQueue.last_time = now;

  if (scene->buildinSiren)
    sendDravonSdkSysSound(scene->buildinSiren->siren_type);
  else
    APP_LOG(3, "scene->buildinSiren is NULL, will not controll buildin-siren\n");

  {
    std::lock_guard<std::mutex> op(Macro_op_mutex);
    uint32_t due = now;
    int32_t position = 0;
    for (const auto& comp : scene->comps) {
      ++position;
      if (comp->dev == kStepIntervalUid) {
        sceneQueue.scene_time_index = stepIntervalOf(comp->value);
        continue;
      }
      Owned<TARGET_Comp> command = callocTARGET_Comp();
      if (!command) {
        APP_LOG(4, "1.5.callocTARGET_Comp fail \n");
        return;
      }
      command->dev = comp->dev;
      command->if_ = comp->if_;
      command->ch = comp->ch;
      command->value = low32(comp->value);
      command->No = position;
      command->tid = wallSeconds();
      // A delay's value is in tenths of a second.
      due = msAdd(due, comp->dev == kDelayUid ? int64_t{command->value} * 100 : int64_t{sceneQueue.scene_time_index});
      command->timer = due;
      if (msDiff(due, sceneQueue.last_time) > 0) sceneQueue.last_time = due;
      sceneQueue.json_last_time = sceneQueue.last_time.load();
      std::lock_guard<std::mutex> list(TheadList_mutex);
      listAppend(std::move(command), TheadListHead);
    }
  }
  sceneQueue.scene_send_flag = 1;
}

}  // namespace app
