// The store's lists with one mutex each, and the operations both halves of the automation daemon
// share on them: constructors, lookups by key, deep copies, destructors, counts and the
// configuration reset. Lookups, copies and list operations take no list lock: the caller holds the
// list's mutex for as long as it uses what it found. Only Macro_op_mutex is taken inside (copying
// and freeing a scene, dumping its comps), so a list mutex may be held around those calls.
#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>

#include "app/records.h"

namespace app {

// Configuration lists: written by merge, rename, delete and reload.
extern RecordList<Scene> scenesListHead;
extern std::mutex scenesList_mutex;
extern RecordList<Macro> macrosListHead;
extern std::mutex macroList_mutex;
extern RecordList<Schedule> schedulesListHead;
extern std::mutex schedulesList_mutex;
extern RecordList<Room> roomsListHead;
extern std::mutex roomsList_mutex;
extern RecordList<Camera> camerasListHead;
extern std::mutex camerasList_mutex;
extern RecordList<TargetName> targetNamesListHead;
extern std::mutex targetNamesList_mutex;
extern RecordList<RegDevices> pushDevsListHead;
extern std::mutex pushDevList_mutex;
extern RecordList<EventFilter> eventFilterListHead;
extern std::mutex eventFilter_mutex;

// Run-time lists of the automation engine.
extern RecordList<EventLog> eventLogListHead;
extern std::mutex eventLog_mutex;
extern RecordList<MacroEventLog> macroEventLogListHead;
extern std::mutex macroEventLog_mutex;
extern RecordList<SysCmd> sysCmdListHead;
extern std::mutex sysCmdList_mutex;
extern RecordList<ResumeScene> resumeSceneListHead;
extern std::mutex resumeSceneList_mutex;
extern RecordList<ResumeSchedule> resumeScheduleListHead;
extern std::mutex resumeScheduleList_mutex;
extern RecordList<HomeSceneResume> resumeHomeSceneListHead;
extern std::mutex homeSceneResumeList_mutex;
extern RecordList<TriggerThrData> doSceneThrListHead;
extern std::mutex doSceneThrList_mutex;
extern RecordList<HomeSceneData> defaulSceneListHead;
extern std::mutex defaulSceneList_mutex;
extern RecordList<TARGET_Comp> TheadListHead;
extern std::mutex TheadList_mutex;

// The alarm settings: nothing until created; guarded by dravonAlarm_mutex, which is taken alone
// (no other lock is taken while it is held).
extern Owned<Alarm> dravonAlarm;
extern std::mutex dravonAlarm_mutex;
// The current device snapshot.
extern Owned<GetDev> allDev;
extern std::mutex allDevs_mutex;
// Serialises every read and write of the configuration files.
extern std::mutex app_config_mutex;
// Guards a scene's comps against being copied or freed while the engine walks them.
extern std::mutex Macro_op_mutex;
// The engine's own locks, created with the others.
extern std::mutex scene_int_mutex;
extern std::mutex doscene_act_mutex;

// Seconds since the epoch of the last successful write of a configuration file; 0 before.
extern std::atomic<int64_t> appContig_ts;

// The mutex table, in its fixed order, with each mutex's name.
struct MutexEntry {
  const char* name;
  std::mutex* mutex;
};
extern const std::array<MutexEntry, 19> mutexArray;
// Logs the table (the mutexes need no initialisation at run time).
void appPthreadMutexInit();
void showMutexAddr(const std::array<MutexEntry, 19>& table);

// Constructors: a zero-filled record, or nothing after "calloc fail\n" when memory runs out.
Owned<Scene> callocScene();
Owned<Comp> callocComp();
Owned<BuildinSiren> callocBuildinSiren();
Owned<Macro> callocMacro();
Owned<Trigger> callocTrigger();
Owned<Schedule> callocSchedule();
Owned<Room> callocRoom();
Owned<Targets> callocTargets();
Owned<ExtraCamera> callocExtraCamera();
Owned<Camera> callocCamera();
Owned<TargetName> callocTargetName();
Owned<RegDevices> callocRegDevices();  // with its empty RegDevice
Owned<RegDevice> callocRegDevice();
Owned<Alarm> callocAlarm();
Owned<EventFilter> callocEventFilter();
Owned<EventLog> callocEventLog();
Owned<MacroEventLog> callocMacroEventLog();
Owned<SysCmd> callocSysCmd();
Owned<ResumeScene> callocResumeScene();
Owned<ResumeSchedule> callocResumeSchedule();
Owned<HomeSceneResume> callocHomeSceneResume();
Owned<HomeSceneData> callocHomeSceneData();
Owned<TriggerThrData> callocTriggerThrData();
Owned<TARGET_Comp> callocTARGET_Comp();
Owned<GetDev> callocGetDev();
Owned<GetDev_dev> callocGetDev_dev();
Owned<GetDev_channel> callocGetDev_channel();
Owned<GetDev_channel_meter> callocGetDev_channel_meter();
Owned<GetDev_channel_switch_color> callocGetDev_channel_switch_color();
// Creates dravonAlarm with duration 3, enabled 0, siren_type 1, trigger_duration 3 when missing.
void ensureDefaultAlarm();
// The same for another alarm slot; the caller holds its mutex.
void ensureDefaultAlarm(Owned<Alarm>& alarm);
// A copy of the alarm settings, or nothing when there is no alarm record.
std::optional<Alarm> alarmSettings();

// Lookups: the first match in list order, or nullptr.
Scene* searchScene(const RecordList<Scene>& head, const char* title);
Macro* searchMacro(const RecordList<Macro>& head, const char* title);
Schedule* searchSchedule(const RecordList<Schedule>& head, const char* title);
Room* searchRoom(const RecordList<Room>& head, const char* title);
Camera* searchCamera(const RecordList<Camera>& head, const char* uid);
TargetName* searchTargetName(const RecordList<TargetName>& head, const char* key);
RegDevices* searchRegDev(const RecordList<RegDevices>& head, const char* token);
ExtraCamera* searchExtraCamera(const RecordList<ExtraCamera>& head, const char* camera);
Comp* searchComp(int64_t dev, int64_t if_, int64_t ch, const RecordList<Comp>& head);
// As searchComp; the engine then destroys the comp with freeComp.
Comp* searchanddelComp(int64_t dev, int64_t if_, int64_t ch, const RecordList<Comp>& head);
Trigger* searchTrigger(int64_t dev, int64_t if_, int64_t ch, const RecordList<Trigger>& head);
Targets* searchTarget(const RecordList<Targets>& head, int64_t dev, int64_t if_, int64_t ch);
// The first room holding a target with that dev and ch (its interface is not compared).
Room* searchDevInRooms(const RecordList<Room>& head, int64_t uid, int64_t chid);
GetDev_dev* searchDeviceFromGetDev(const GetDev* getDev, int64_t uid);
GetDev_channel* searchChannelFromGetDev(const GetDev_dev* device, int64_t chid);
// The timed command due at `timer`.
TARGET_Comp* searchTargetComp(uint32_t timer, const RecordList<TARGET_Comp>& head);
// Unlinks and hands over the first timed command, in list order, that `now` has reached and that
// was due more than `lateness` ms before it (both read on the clock's circle, so the wrap of the
// millisecond clock holds nothing back).
Owned<TARGET_Comp> searchanddelTargetComp(uint32_t now, int64_t lateness, RecordList<TARGET_Comp>& head);
ResumeScene* searchResumeScene(const RecordList<ResumeScene>& head, const char* title);
TriggerThrData* searchMacroInTriggerThrList(const RecordList<TriggerThrData>& head, const char* title);
TriggerThrData* searchLastMacroInTriggerThrList(const RecordList<TriggerThrData>& head, const char* title);
// The newest filter matching member by member (both non-negative and equal, or both negative);
// nullptr when all three wanted values are negative.
EventFilter* searchEventFliter(const RecordList<EventFilter>& head, int64_t uid, int64_t channel, int64_t eventCode);
// Whether one filter member matches a wanted one under that rule.
inline bool eventFilterMemberMatches(int64_t member, int64_t wanted) {
  return (member >= 0 && wanted >= 0) ? member == wanted : (member < 0 && wanted < 0);
}

// Counts and priorities.
int countDoSceneThdListItems(const RecordList<TriggerThrData>& head, const char* title);
int findDevFromTriggers(const RecordList<Trigger>& head, int32_t dev);
int32_t findMaxPriorityFromMacros(const RecordList<Macro>& head);
// Destroys the macros below the top priority that have a trigger on `dev`; nullptr when the list
// is empty.
RecordList<Macro>* keepMaxPriority(RecordList<Macro>& head, int32_t dev);

// Deep copies: new records that share nothing with their source.
Owned<Scene> copyScene(const Scene* src);  // under Macro_op_mutex; invisible and ID stay 0
Owned<Comp> copyComp(const Comp& src);
void copyComps(RecordList<Comp>& dstHead, const RecordList<Comp>& srcHead);
Owned<Macro> copyMacro(const Macro* src);  // invisible stays 0
std::unique_ptr<RecordList<Macro>> copyMacros(const RecordList<Macro>& head);
void copyTriggers(RecordList<Trigger>& dstHead, const RecordList<Trigger>& srcHead);  // dataunit stays 0
Owned<Trigger> copyTrigger(const Trigger* src);
int copyAlarmSetting(Alarm* dst, const Alarm* src);
Owned<RegDevice> copyRegDev(const RegDevice* src);
Owned<GetDev_dev> copyGetDev_dev(const GetDev_dev* src);
Owned<GetDev_channel> copyGetDev_dev_channel(const GetDev_channel* src);
Owned<GetDev_channel_meter> copyGetDev_dev_channel_meter(const GetDev_channel_meter* src);
Owned<GetDev_channel_switch_color> copyGetDev_dev_channel_switch_color(const GetDev_channel_switch_color* src);
int addRegDevToList(RecordList<RegDevices>& head, const RegDevice* regDev);

// Destructors of listed records: unlink and destroy (false when the record is not on the list).
// A record held by an owner pointer is destroyed by resetting that pointer.
inline bool freeScene(RecordList<Scene>& head, const Scene* scene) { return listFree(head, scene); }
inline bool freeComp(RecordList<Comp>& head, const Comp* comp) { return listFree(head, comp); }
inline bool freeMacro(RecordList<Macro>& head, const Macro* macro) { return listFree(head, macro); }
inline bool freeTrigger(RecordList<Trigger>& head, const Trigger* trigger) { return listFree(head, trigger); }
inline bool freeSchedule(RecordList<Schedule>& head, const Schedule* s) { return listFree(head, s); }
inline bool freeRoom(RecordList<Room>& head, const Room* room) { return listFree(head, room); }
inline bool freeTarget(RecordList<Targets>& head, const Targets* target) { return listFree(head, target); }
inline bool freeExtraCamera(RecordList<ExtraCamera>& head, const ExtraCamera* c) { return listFree(head, c); }
inline bool freeCamera(RecordList<Camera>& head, const Camera* camera) { return listFree(head, camera); }
inline bool freeTargetName(RecordList<TargetName>& head, const TargetName* n) { return listFree(head, n); }
inline bool freeRegDev(RecordList<RegDevices>& head, const RegDevices* dev) { return listFree(head, dev); }
inline bool freeEventFilter(RecordList<EventFilter>& head, const EventFilter* f) { return listFree(head, f); }
inline bool freeEventLog(RecordList<EventLog>& head, const EventLog* entry) { return listFree(head, entry); }
inline bool freeMacroEventLog(RecordList<MacroEventLog>& head, const MacroEventLog* e) { return listFree(head, e); }
inline bool freeSysCmd(RecordList<SysCmd>& head, const SysCmd* cmd) { return listFree(head, cmd); }
inline bool freeTARGETComp(RecordList<TARGET_Comp>& head, const TARGET_Comp* c) { return listFree(head, c); }
inline bool freeResumeScene(RecordList<ResumeScene>& head, const ResumeScene* r) { return listFree(head, r); }
inline bool freeResumeSchedule(RecordList<ResumeSchedule>& head, const ResumeSchedule* r) {
  return listFree(head, r);
}
inline bool freeHomeSceneResume(RecordList<HomeSceneResume>& head, const HomeSceneResume* r) {
  return listFree(head, r);
}
inline bool freehomeSceneData(RecordList<HomeSceneData>& head, const HomeSceneData* d) { return listFree(head, d); }
inline bool freeTriggerThrData(RecordList<TriggerThrData>& head, const TriggerThrData* d) {
  return listFree(head, d);
}
// List destructors: every record of the list.
template <class T>
void freeRecords(RecordList<T>& head) {
  while (!head.empty()) head.pop_front();
}
inline void freeComps(RecordList<Comp>& head) { freeRecords(head); }
inline void freeMacros(RecordList<Macro>& head) { freeRecords(head); }
inline void freeTriggers(RecordList<Trigger>& head) { freeRecords(head); }
inline void freeSchedules(RecordList<Schedule>& head) { freeRecords(head); }
inline void freeRooms(RecordList<Room>& head) { freeRecords(head); }
inline void freeTargets(RecordList<Targets>& head) { freeRecords(head); }
inline void freeExtraCameras(RecordList<ExtraCamera>& head) { freeRecords(head); }
inline void freeCameras(RecordList<Camera>& head) { freeRecords(head); }
inline void freeTargetNames(RecordList<TargetName>& head) { freeRecords(head); }
inline void free_reg_dev_info_list(RecordList<RegDevices>& head) { freeRecords(head); }
inline void freeEventFilterList(RecordList<EventFilter>& head) { freeRecords(head); }
inline void freeHomeSceneResumeList(RecordList<HomeSceneResume>& head) { freeRecords(head); }
inline void freeTARGETComps(RecordList<TARGET_Comp>& head) { freeRecords(head); }

// Empties the configuration lists (pending timed commands, macros, scenes, schedules, rooms,
// cameras, target names, event filters, phones), each under its own mutex in turn, then destroys
// the alarm record. Logs, resume lists, thread records and the snapshot stay.
void freeAppConfigList();

// Debug dumps at level 3 (no passwords).
void listTarget(const Targets& target);
void listTargets(const RecordList<Targets>& head);
void listComps(const RecordList<Comp>& head);
void listScene(const Scene& scene);  // holds Macro_op_mutex while it dumps the comps
void listTrigger(const Trigger& trigger);
void listTriggers(const RecordList<Trigger>& head);
void listMacros(const RecordList<Macro>& head);
void listScenes(const RecordList<Scene>& head);
void listSchedules(const RecordList<Schedule>& head);
void listRooms(const RecordList<Room>& head);
void listResumeScene(const RecordList<ResumeScene>& head);
void listTriggerThrDataList(const RecordList<TriggerThrData>& head);
void listSysCmd(const RecordList<SysCmd>& head);

// The local broken-down time of the current second (the process clock's wall time).
struct tm getCurTime();

}  // namespace app
