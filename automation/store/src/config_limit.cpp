// The configuration's size limit, the live sections, and the staged copies a merge is made on. The
// copies are whole: every field of every record, so a copied section serialises exactly as the
// live one.
#include "config_limit.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "app/store.h"
#include "dravon/memory.h"
#include "store_log.h"

namespace app {
namespace {

std::atomic<size_t> config_max_bytes{kConfigMaxBytesDefault};

// Flat records copy as they are.
template <class T>
Owned<T> cloneRecord(const T& r) {
  return Owned<T>(new T(r));
}
Owned<Scene> cloneRecord(const Scene& s);
Owned<Macro> cloneRecord(const Macro& m);
Owned<Schedule> cloneRecord(const Schedule& s);
Owned<Room> cloneRecord(const Room& r);
Owned<RegDevices> cloneRecord(const RegDevices& d);

template <class T>
RecordList<T> cloneList(const RecordList<T>& head) {
  RecordList<T> out;
  for (const auto& r : head) out.push_back(cloneRecord(*r));
  return out;
}

// Under Macro_op_mutex, which guards a scene's comps.
Owned<Scene> cloneRecord(const Scene& s) {
  std::lock_guard<std::mutex> lock(Macro_op_mutex);
  Owned<Scene> c(new Scene);
  c->title = s.title;
  c->icon_name = s.icon_name;
  c->icon = s.icon;
  if (s.buildinSiren) c->buildinSiren = cloneRecord(*s.buildinSiren);
  c->comps = cloneList(s.comps);
  c->invisible = s.invisible;
  c->ID = s.ID;
  return c;
}

Owned<Macro> cloneRecord(const Macro& m) {
  Owned<Macro> c(new Macro);
  c->title = m.title;
  c->user_notification_message = m.user_notification_message;
  c->icon_name = m.icon_name;
  c->enabled_notifications = m.enabled_notifications;
  c->sceneName = m.sceneName;
  c->enabled = m.enabled;
  c->invisible = m.invisible;
  c->priority = m.priority;
  c->duration = m.duration;
  c->duration_type = m.duration_type;
  if (m.scene) c->scene = cloneRecord(*m.scene);
  c->triggers = cloneList(m.triggers);
  return c;
}

Owned<Schedule> cloneRecord(const Schedule& s) {
  Owned<Schedule> c(new Schedule);
  c->title = s.title;
  c->macro = s.macro;
  c->icon_name = s.icon_name;
  c->icon = s.icon;
  c->enabled = s.enabled;
  c->home_security_alarm = s.home_security_alarm;
  c->repeat_type = s.repeat_type;
  c->end_minute = s.end_minute;
  c->end_hour = s.end_hour;
  c->weekdays = s.weekdays;
  c->start_hour = s.start_hour;
  c->end_day = s.end_day;
  c->start_day = s.start_day;
  c->start_minute = s.start_minute;
  c->end_month = s.end_month;
  c->start_month = s.start_month;
  c->invisible = s.invisible;
  c->macros = cloneList(s.macros);
  return c;
}

Owned<Room> cloneRecord(const Room& r) {
  Owned<Room> c(new Room);
  c->title = r.title;
  c->icon_name = r.icon_name;
  c->icon = r.icon;
  c->camera = r.camera;
  c->camera_password = r.camera_password;
  c->extra_camera = cloneList(r.extra_camera);
  c->targets = cloneList(r.targets);
  return c;
}

Owned<RegDevices> cloneRecord(const RegDevices& d) {
  Owned<RegDevices> c(new RegDevices);
  if (d.dev) c->dev = cloneRecord(*d.dev);
  return c;
}

// One section: its copy, taken under the live mutex and guarded by its own while it is staged.
template <class T>
struct ListCopy {
  RecordList<T>* live = nullptr;
  std::mutex* liveMutex = nullptr;
  std::optional<RecordList<T>> copy;
  std::mutex mutex;

  void take(const std::vector<std::string>& keys, const char* key, RecordList<T>*& list, std::mutex*& m) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return;
    live = list;
    liveMutex = m;
    {
      std::lock_guard<std::mutex> lock(*m);
      copy = cloneList(*list);
    }
    list = &*copy;
    m = &mutex;
  }
  void commit() {
    if (!copy) return;
    {
      std::lock_guard<std::mutex> lock(*liveMutex);
      live->swap(*copy);
    }
    // The replaced records go here, outside the live mutex (a scene's destructor takes Macro_op_mutex).
    copy.reset();
  }
};

}  // namespace

const ConfigLists& liveConfigLists() {
  static const ConfigLists live{&targetNamesListHead, &targetNamesList_mutex, &camerasListHead, &camerasList_mutex,
                                &macrosListHead,      &macroList_mutex,       &scenesListHead,  &scenesList_mutex,
                                &schedulesListHead,   &schedulesList_mutex,   &roomsListHead,   &roomsList_mutex,
                                &eventFilterListHead, &eventFilter_mutex,     &pushDevsListHead, &pushDevList_mutex,
                                &dravonAlarm,         &dravonAlarm_mutex};
  return live;
}

void setConfigMaxBytes(size_t bytes) { config_max_bytes = bytes; }

size_t configMaxBytes() { return config_max_bytes.load(); }

void logRefusedChange(size_t bytes) {
  APP_LOG(6, "the configuration would be %zu bytes, over its limit of %zu: change refused\n", bytes, configMaxBytes());
}

struct StagedConfig::Copies {
  ListCopy<TargetName> targetNames;
  ListCopy<Camera> cameras;
  ListCopy<Macro> macros;
  ListCopy<Scene> scenes;
  ListCopy<Schedule> schedules;
  ListCopy<Room> rooms;
  ListCopy<EventFilter> eventFilter;
  ListCopy<RegDevices> registeredDevices;
  std::optional<Owned<Alarm>> alarm;  // staged when named; nothing inside when there was no alarm record
  std::mutex alarmMutex;
};

StagedConfig::StagedConfig(const std::vector<std::string>& keys) : copies_(new Copies), lists_(liveConfigLists()) {
  Copies& c = *copies_;
  c.targetNames.take(keys, "targetNames", lists_.targetNames, lists_.targetNamesMutex);
  c.cameras.take(keys, "cameras", lists_.cameras, lists_.camerasMutex);
  c.macros.take(keys, "macros", lists_.macros, lists_.macrosMutex);
  c.scenes.take(keys, "scenes", lists_.scenes, lists_.scenesMutex);
  c.schedules.take(keys, "schedules", lists_.schedules, lists_.schedulesMutex);
  c.rooms.take(keys, "rooms", lists_.rooms, lists_.roomsMutex);
  c.eventFilter.take(keys, "eventFilter", lists_.eventFilter, lists_.eventFilterMutex);
  c.registeredDevices.take(keys, "registeredDevices", lists_.registeredDevices, lists_.registeredDevicesMutex);
  if (std::find(keys.begin(), keys.end(), "alarm") != keys.end()) {
    {
      std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
      c.alarm.emplace(dravonAlarm ? cloneRecord(*dravonAlarm) : nullptr);
    }
    lists_.alarm = &*c.alarm;
    lists_.alarmMutex = &c.alarmMutex;
  }
}

StagedConfig::~StagedConfig() = default;

void StagedConfig::commit() {
  Copies& c = *copies_;
  c.targetNames.commit();
  c.cameras.commit();
  c.macros.commit();
  c.scenes.commit();
  c.schedules.commit();
  c.rooms.commit();
  c.eventFilter.commit();
  c.registeredDevices.commit();
  if (c.alarm) {
    {
      std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
      dravonAlarm.swap(*c.alarm);
    }
    c.alarm.reset();
  }
  lists_ = liveConfigLists();
}

void releaseFreeMemory() { dravon::release_free_memory(); }

}  // namespace app
