// The home-security alarm: the start on the event thread, the alarm's own thread (trigger delay,
// sirens, push and macro event, siren time, restore) and arming. Lock order: schedulesList_mutex
// or defaulSceneList_mutex alone; homeSceneResumeList_mutex around a restore's doScene;
// allDevs_mutex alone while the home scene is built. Waits go through the process clock.
#include "engine/home_scene.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/config_files.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/func_types.h"
#include "engine/globals.h"
#include "engine/macro_events.h"
#include "engine/macro_thread.h"
#include "engine/push.h"
#include "engine/scene_exec.h"
#include "engine/schedules.h"
#include "engine/trigger.h"
#include "engine_log.h"

namespace app {

Owned<Scene> HomeScene;

namespace {

constexpr int64_t kFuncDoor = 13;
constexpr int64_t kFuncMotion = 14;
constexpr int64_t kFuncSiren = 25;
constexpr int64_t kOpened = 0xFF;
constexpr int64_t kModule = 256;
constexpr auto kNoDelay = std::chrono::nanoseconds(1000000);

// Sleeps the whole time on the process clock (a wake() of the clock does not shorten it).
void sleepFully(std::chrono::nanoseconds d) {
  dravon::Clock& clock = dravon::Clock::get();
  const auto deadline = clock.now() + d;
  for (auto left = d; left > std::chrono::nanoseconds(0); left = deadline - clock.now()) clock.sleep_for(left);
}

std::chrono::nanoseconds seconds(int64_t s) { return std::chrono::seconds(s > 0 ? s : 0); }

// Armed now: the alarm record enabled, or a schedule window that arms it open.
bool armed() {
  std::optional<Alarm> alarm = alarmSettings();
  if (!alarm) return false;
  if (alarm->enabled != 0) return true;
  std::lock_guard<std::mutex> lock(schedulesList_mutex);
  return checkAlarmInSchedules(schedulesListHead) != 0;
}

// Runs the pending restore (unless `run` is false) and drops it.
void takePendingRestore(bool run) {
  std::lock_guard<std::mutex> lock(homeSceneResumeList_mutex);
  if (resumeHomeSceneListHead.empty()) return;
  if (run) doScene(resumeHomeSceneListHead.front()->scene.get());
  resumeHomeSceneListHead.pop_front();
}

void endAlarm(HomeSceneData* data) {
  // The home scene goes first, so an event that finds no alarm running builds a fresh one.
  HomeScene.reset();
  std::lock_guard<std::mutex> lock(defaulSceneList_mutex);
  freehomeSceneData(defaulSceneListHead, data);
}

}  // namespace

int isDoorOrPirSensor(const GetDev_dev&, const GetDev_channel& channel) {
  if (channel.mainscene != 0) return 0;
  if (channel.functype == kFuncDoor) return channel.basicvalue == kOpened ? 1 : 0;
  return channel.functype == kFuncMotion ? 1 : 0;
}

Owned<Scene> addAllSirenToHomeScene() {
  Owned<Scene> scene = callocScene();
  if (!scene) return nullptr;
  scene->buildinSiren = callocBuildinSiren();
  std::optional<Alarm> alarm = alarmSettings();
  if (!alarm) APP_LOG(6, "dravonAlarm is NULL\n");
  if (scene->buildinSiren) scene->buildinSiren->siren_type = alarm ? alarm->siren_type : 0;
  std::lock_guard<std::mutex> lock(allDevs_mutex);
  if (!allDev) {
    APP_LOG(6, "allDev is NULL\n");
    return scene;
  }
  for (const auto& device : allDev->device) {
    for (const auto& channel : device->channel) {
      if (channel->functype != kFuncSiren) continue;
      scene->title = "Home Scene";
      Owned<Comp> comp = callocComp();
      if (!comp) continue;
      comp->dev = device->uid;
      comp->ch = channel->chid;
      listAppend(std::move(comp), scene->comps);
    }
  }
  return scene;
}

void prepareHomeSceneResumeData(const Scene& homeScene) {
  Owned<HomeSceneResume> resume = callocHomeSceneResume();
  if (!resume || !(resume->scene = copyScene(&homeScene))) return;
  if (resume->scene->buildinSiren) resume->scene->buildinSiren->siren_type = 0;
  if (!resume->scene->comps.empty()) {
    std::optional<std::string> reply = sendDravonSdkCmd("getdevice", kModule);
    Owned<GetDev> snapshot = reply ? setGetDevice(reply->c_str()) : nullptr;
    if (!snapshot) {
      APP_LOG(6, "getDev is NULL\n");
    } else {
      for (auto& comp : resume->scene->comps) {
        const GetDev_dev* device = lookupGetDevDevice(snapshot.get(), comp->dev);
        const GetDev_channel* channel = device ? lookupGetDevChannel(device, comp->ch) : nullptr;
        if (!channel) {
          APP_LOG(6, "getChannelFromGetDev_dev fails\n");
          break;
        }
        comp->value = getDevValByFuncType(channel);
      }
    }
  } else {
    APP_LOG(6, "homeScene->compsListHead empty\n");
  }
  std::lock_guard<std::mutex> lock(homeSceneResumeList_mutex);
  listAppend(std::move(resume), resumeHomeSceneListHead);
}

void setSirenType(Scene* scene, int64_t sirenType) {
  if (!scene) return;
  for (auto& comp : scene->comps) comp->value = sirenType;
}

void homeSceneDetach(uint16_t gid, uint8_t chID, const GetDev_dev& device, const GetDev_channel& channel) {
  {
    std::lock_guard<std::mutex> lock(defaulSceneList_mutex);
    if (!defaulSceneListHead.empty()) return;  // one alarm at a time
  }
  if (!isDoorOrPirSensor(device, channel)) return;
  if (!HomeScene) HomeScene = addAllSirenToHomeScene();
  std::optional<Alarm> alarm = alarmSettings();
  if (!alarm || !armed()) return;

  Owned<HomeSceneData> data = callocHomeSceneData();
  if (!data) {
    APP_LOG(6, "callocHomeSceneData fail or copyDefaultScene return NULL\n");
    return;
  }
  data->alarmSetting = *alarm;
  data->target = {gid, 0, chID};
  HomeSceneData* record;
  {
    std::lock_guard<std::mutex> lock(defaulSceneList_mutex);
    record = listAppend(std::move(data), defaulSceneListHead);
  }
  if (HomeScene) {
    prepareHomeSceneResumeData(*HomeScene);
    setSirenType(HomeScene.get(), alarm->siren_type);
    if (!HomeScene->buildinSiren) HomeScene->buildinSiren = callocBuildinSiren();
    if (HomeScene->buildinSiren) HomeScene->buildinSiren->siren_type = alarm->siren_type;
  }
  record->dev = copyGetDev_dev(&device);
  record->channel = copyGetDev_dev_channel(&channel);
  try {
    std::thread(doHomeSceneThread, record).detach();
  } catch (const std::system_error&) {
    APP_LOG(6, "pthread_create fail\n");
    takePendingRestore(false);
    endAlarm(record);
  }
}

void doHomeSceneThread(HomeSceneData* data) {
  const Alarm setting = data->alarmSetting;
  sleepFully(setting.trigger_duration > 0 ? seconds(setting.trigger_duration) : kNoDelay);

  // Disarmed during the trigger delay: nothing sounds, so nothing needs switching back.
  if (!armed()) {
    APP_LOG(3, "disarmed during the trigger delay\n");
    takePendingRestore(false);
    endAlarm(data);
    return;
  }
  doScene(HomeScene.get());
  const PushTarget target{data->target.dev, data->target.if_, data->target.ch};
  sendPushMsg(getFullPushMsg(target, data->channel.get(), HomeScene.get()), tutkUUID.get());
  if (Owned<MacroEventLog> entry = addMacroEventLogInAlarm()) {
    std::lock_guard<std::mutex> lock(macroEvent_mutex);
    dbus_signal_event(eventMacroToStr(*entry), "MacroEvent");
  }

  APP_LOG(3, "sleep(data->alarmSetting.duration): %lld secs\n", static_cast<long long>(setting.duration));
  sleepFully(seconds(setting.duration));
  // A duration of 0 leaves the sirens on until something else switches them off.
  takePendingRestore(setting.duration != 0);
  endAlarm(data);
}

void setHomeSceneEnable(int32_t enabled) {
  ensureDefaultAlarm();
  {
    std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
    if (dravonAlarm) dravonAlarm->enabled = enabled;
  }
  if (enabled == 0) takePendingRestore(true);
  if (saveJsonToFlash() != 0) APP_LOG(6, "the configuration could not be saved\n");
}

}  // namespace app
