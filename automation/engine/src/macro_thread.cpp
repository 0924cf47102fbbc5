// Macro threads and the restore of what a macro changed. Lock order: resumeSceneList_mutex, then
// doSceneThrList_mutex or scenesList_mutex; macroEvent_mutex only around the "MacroEvent" text.
// The last-thread test and the restore happen under resumeSceneList_mutex, so a trigger arriving
// between them can neither find the macro active and then lose its restore, nor restore twice.
// Sleeps go through the process clock, so tests run the delays and durations in virtual time.
#include "engine/macro_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/macro_events.h"
#include "engine/push.h"
#include "engine/scene_exec.h"
#include "engine/trigger.h"
#include "engine_log.h"

namespace app {

std::mutex macroEvent_mutex;

namespace {

constexpr int64_t kThresholdPassOn = -1;
constexpr int64_t kNotifyPush = 99;  // "set_s_sta_num" chid and val before each push
constexpr int64_t kNotifyPushVal = 9;
constexpr auto kNoDelay = std::chrono::nanoseconds(1000000);

// The wake-up flag of each macro thread, made on first use by either side; guarded by
// doSceneThrList_mutex, dropped when the thread's record goes.
std::map<const TriggerThrData*, std::unique_ptr<dravon::SleepInterrupt>> sleepInterrupts;

dravon::SleepInterrupt& interruptOf(const TriggerThrData* data) {
  auto& slot = sleepInterrupts[data];
  if (!slot) slot = std::make_unique<dravon::SleepInterrupt>();
  return *slot;
}

int threadId() { return static_cast<int>(::syscall(SYS_gettid)); }

const std::string& titleOf(const TriggerThrData* data) {
  static const std::string none;
  return data && data->macro ? data->macro->title : none;
}

// The scene the macro runs: a copy of its own, or of the configured scene it names.
Owned<Scene> macroSceneCopy(const Macro& macro) {
  if (macro.scene) return copyScene(macro.scene.get());
  std::lock_guard<std::mutex> lock(scenesList_mutex);
  return copyScene(searchScene(scenesListHead, macro.sceneName.c_str()));
}

// Step 5: the macro fires. With resumeSceneList_mutex held.
void fire(TriggerThrData* data, const Trigger& first) {
  const Macro& macro = *data->macro;
  Owned<Scene> scene = macroSceneCopy(macro);
  if (first.threshold == kThresholdPassOn && scene) byPassSensorVal(data->channel.get(), scene.get());
  ResumeScene* resume = addResumeScene(macro, data->channel.get(), scene.get());

  if (Owned<MacroEventLog> entry = addMacroEventLog(data, scene.get())) {
    std::lock_guard<std::mutex> lock(macroEvent_mutex);
    dbus_signal_event(eventMacroToStr(*entry), "MacroEvent");
  }
  doScene(scene.get());

  for (auto& slot : resume->enabled_notifications) {
    if (!slot || *slot != "pns") continue;
    std::string text = getFullPushMsg({first.dev, first.if_, first.ch}, data->channel.get(), scene.get());
    sendZwaveCmd("set_s_sta_num", DEVICE_UID_511_SCENE_STATUS, kNotifyPush, kNotifyPushVal);
    sendPushMsg(text, tutkUUID.get());
    slot = "done";
  }
}

// Step 8: with resumeSceneList_mutex held and no thread of the macro left.
void restore(const std::string& title, int64_t duration) {
  ResumeScene* resume = searchResumeScene(resumeSceneListHead, title.c_str());
  if (resume && resume->scene && duration != 0) doScene(resume->scene.get());
  if (!resume || !resume->scene) APP_LOG(6, "not found resume, tid: %d\n", threadId());
  if (resume) freeResumeScene(resumeSceneListHead, resume);
  if (searchResumeScene(resumeSceneListHead, title.c_str())) APP_LOG(6, "resumeSceneList is not empty.\n");
}

std::chrono::nanoseconds seconds(int64_t s) { return std::chrono::seconds(s > 0 ? s : 0); }

}  // namespace

void int_old_triggerThd(const TriggerThrData* data, const std::string& macroTitle) {
  std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
  for (const auto& other : doSceneThrListHead)
    if (other.get() != data && titleOf(other.get()) == macroTitle)
      dravon::Clock::get().interrupt(interruptOf(other.get()));
}

void sceneThreadSleep(std::chrono::nanoseconds d, TriggerThrData* data) {
  dravon::Clock& clock = dravon::Clock::get();
  dravon::SleepInterrupt* in;
  {
    std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
    in = &interruptOf(data);
  }
  const auto deadline = clock.now() + d;
  for (;;) {
    const auto left = deadline - clock.now();
    if (left <= std::chrono::nanoseconds(0)) return;
    if (!clock.sleep_interruptible(left, *in)) continue;
    const auto rest = std::max(deadline - clock.now(), std::chrono::nanoseconds(0));
    APP_LOG(3, "remaining time: %ld.%ld sec, tid: %d\n", static_cast<long>(rest.count() / 1000000000),
            static_cast<long>(rest.count() % 1000000000), threadId());
    std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
    if (searchLastMacroInTriggerThrList(doSceneThrListHead, titleOf(data).c_str()) != data) {
      data->outdated = 1;
      APP_LOG(3, "tid %d outdated.\n", threadId());
      return;
    }
  }
}

void doSceneThread(TriggerThrData* data) {
  if (!data) return;
  const std::string title = titleOf(data);
  const int64_t duration = data->macro ? data->macro->duration : 0;
  int_old_triggerThd(data, title);

  Trigger first;
  {
    std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
    if (data->macro && !data->macro->triggers.empty()) first = *data->macro->triggers.front();
  }
  sceneThreadSleep(first.duration > 0 ? seconds(first.duration) : kNoDelay, data);

  if (!data->outdated && data->macro) {
    {
      std::lock_guard<std::mutex> lock(resumeSceneList_mutex);
      if (searchResumeScene(resumeSceneListHead, title.c_str())) {
        std::lock_guard<std::mutex> threads(doSceneThrList_mutex);
        APP_LOG(3, "macro %s is active, threads: %d\n", title.c_str(),
                countDoSceneThdListItems(doSceneThrListHead, title.c_str()));
      } else {
        fire(data, first);
      }
    }
    sceneThreadSleep(seconds(duration), data);
  }

  std::lock_guard<std::mutex> resumes(resumeSceneList_mutex);
  bool others;
  {
    std::lock_guard<std::mutex> threads(doSceneThrList_mutex);
    sleepInterrupts.erase(data);
    freeTriggerThrData(doSceneThrListHead, data);
    others = searchMacroInTriggerThrList(doSceneThrListHead, title.c_str()) != nullptr;
  }
  if (!others) restore(title, duration);
}

ResumeScene* addResumeScene(const Macro& macro, const GetDev_channel* channel, const Scene* scene) {
  Owned<ResumeScene> resume = callocResumeScene();
  if (!resume) return nullptr;
  resume->scene = scene ? copyScene(scene) : nullptr;
  resume->macroTitle = macro.title.substr(0, kTextMax);
  storeCurrentDeviceValue(resume->scene.get(), macro.duration_type);
  resume->enabled_notifications = macro.enabled_notifications;
  resume->triggerFunctionType = static_cast<int8_t>(channel ? channel->functype & 0xFF : 0);
  return listAppend(std::move(resume), resumeSceneListHead);
}

int storeCurrentDeviceValue(Scene* scene, int64_t duration_type) {
  if (!scene) {
    APP_LOG(6, "scene is NULL\n");
    return 0;
  }
  if (scene->buildinSiren) scene->buildinSiren->siren_type = 0;
  for (auto& comp : scene->comps) {
    std::optional<std::string> reply = sendDravonSdkCmd("getdevice", comp->dev);
    Owned<GetDev> snapshot = reply ? setGetDevice(reply->c_str()) : nullptr;
    const GetDev_dev* device = snapshot ? lookupGetDevDevice(snapshot.get(), comp->dev) : nullptr;
    const GetDev_channel* channel = device ? lookupGetDevChannel(device, comp->ch) : nullptr;
    if (!channel) {
      APP_LOG(6, "getChannelFromGetDev_dev fails\n");
      continue;
    }
    switch (duration_type) {
      case 0:
        comp->value = getDevValByFuncType(channel);
        break;
      case 1:
        comp->value = 0;
        break;
      case 2:
        comp->value = 99;
        break;
      default:
        break;
    }
  }
  return 0;
}

int byPassSensorVal(const GetDev_channel* channel, Scene* scene) {
  if (!channel || !scene) return 0;
  int32_t v = getDevValByFuncType(channel);
  if (v == 101)
    v = 100;
  else if (v == 102)
    v = 0;
  for (auto& comp : scene->comps)
    if (comp->dev != kStepIntervalUid && comp->dev != kDelayUid) comp->value = v;
  return 0;
}

}  // namespace app
