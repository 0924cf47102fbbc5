// The global lists and mutexes of the automation daemon, the mutex table, the scene destructor
// (under Macro_op_mutex), the alarm record and the configuration reset used by every reload.
#include <inttypes.h>

#include "app/store.h"
#include "store_log.h"

namespace app {

// Mutexes first: lists destroyed at exit still free scenes under Macro_op_mutex.
std::mutex scenesList_mutex, macroList_mutex, schedulesList_mutex, roomsList_mutex, camerasList_mutex,
    targetNamesList_mutex, pushDevList_mutex, eventFilter_mutex, eventLog_mutex, macroEventLog_mutex,
    sysCmdList_mutex, resumeSceneList_mutex, resumeScheduleList_mutex, homeSceneResumeList_mutex,
    doSceneThrList_mutex, defaulSceneList_mutex, TheadList_mutex, dravonAlarm_mutex, allDevs_mutex,
    app_config_mutex, Macro_op_mutex, scene_int_mutex, doscene_act_mutex;

RecordList<Scene> scenesListHead;
RecordList<Macro> macrosListHead;
RecordList<Schedule> schedulesListHead;
RecordList<Room> roomsListHead;
RecordList<Camera> camerasListHead;
RecordList<TargetName> targetNamesListHead;
RecordList<RegDevices> pushDevsListHead;
RecordList<EventFilter> eventFilterListHead;
RecordList<EventLog> eventLogListHead;
RecordList<MacroEventLog> macroEventLogListHead;
RecordList<SysCmd> sysCmdListHead;
RecordList<ResumeScene> resumeSceneListHead;
RecordList<ResumeSchedule> resumeScheduleListHead;
RecordList<HomeSceneResume> resumeHomeSceneListHead;
RecordList<TriggerThrData> doSceneThrListHead;
RecordList<HomeSceneData> defaulSceneListHead;
RecordList<TARGET_Comp> TheadListHead;

Owned<Alarm> dravonAlarm;
Owned<GetDev> allDev;
std::atomic<int64_t> appContig_ts{0};

const std::array<MutexEntry, 19> mutexArray = {{
    {"resumeSceneList_mutex", &resumeSceneList_mutex},
    {"defaulSceneList_mutex", &defaulSceneList_mutex},
    {"resumeScheduleList_mutex", &resumeScheduleList_mutex},
    {"macroList_mutex", &macroList_mutex},
    {"scenesList_mutex", &scenesList_mutex},
    {"schedulesList_mutex", &schedulesList_mutex},
    {"roomsList_mutex", &roomsList_mutex},
    {"doSceneThrList_mutex", &doSceneThrList_mutex},
    {"homeSceneResumeList_mutex", &homeSceneResumeList_mutex},
    {"pushDevList_mutex", &pushDevList_mutex},
    {"targetNamesList_mutex", &targetNamesList_mutex},
    {"camerasList_mutex", &camerasList_mutex},
    {"app_config_mutex", &app_config_mutex},
    {"sysCmdList_mutex", &sysCmdList_mutex},
    {"eventLog_mutex", &eventLog_mutex},
    {"macroEventLog_mutex", &macroEventLog_mutex},
    {"allDevs_mutex", &allDevs_mutex},
    {"eventFilter_mutex", &eventFilter_mutex},
    {"scene_int_mutex", &scene_int_mutex},
}};

void RecordFree<Scene>::operator()(Scene* scene) const {
  std::lock_guard<std::mutex> lock(Macro_op_mutex);
  delete scene;
}

void showMutexAddr(const std::array<MutexEntry, 19>& table) {
  for (const MutexEntry& e : table)
    APP_LOG(3, "%s addr: 0x%" PRIxPTR " 0x%" PRIxPTR "\n", e.name, reinterpret_cast<uintptr_t>(&e),
            reinterpret_cast<uintptr_t>(e.mutex));
}

void appPthreadMutexInit() {
  APP_LOG(3, "mutexNum: %d, sizeof(mutexArray): %d, sizeof(pthread_mutex_t): %d\n",
          static_cast<int>(mutexArray.size()), static_cast<int>(sizeof mutexArray),
          static_cast<int>(sizeof(std::mutex)));
  showMutexAddr(mutexArray);
}

void ensureDefaultAlarm(Owned<Alarm>& alarm) {
  if (alarm) return;
  alarm = callocAlarm();
  if (!alarm) return;
  alarm->duration = 3;
  alarm->enabled = 0;
  alarm->siren_type = 1;
  alarm->trigger_duration = 3;
}

void ensureDefaultAlarm() {
  std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
  ensureDefaultAlarm(dravonAlarm);
}

std::optional<Alarm> alarmSettings() {
  std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
  if (!dravonAlarm) return std::nullopt;
  return *dravonAlarm;
}

namespace {
template <class T>
void emptyUnder(std::mutex& mutex, RecordList<T>& head) {
  std::lock_guard<std::mutex> lock(mutex);
  freeRecords(head);
}
}  // namespace

void freeAppConfigList() {
  emptyUnder(TheadList_mutex, TheadListHead);
  emptyUnder(macroList_mutex, macrosListHead);
  emptyUnder(scenesList_mutex, scenesListHead);
  emptyUnder(schedulesList_mutex, schedulesListHead);
  emptyUnder(roomsList_mutex, roomsListHead);
  emptyUnder(camerasList_mutex, camerasListHead);
  emptyUnder(targetNamesList_mutex, targetNamesListHead);
  emptyUnder(eventFilter_mutex, eventFilterListHead);
  emptyUnder(pushDevList_mutex, pushDevsListHead);
  std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
  dravonAlarm.reset();
}

}  // namespace app
