// The configuration's size limit and the section copies that undo a change passing it. The copies
// are whole: every field of every record, so a restored section serialises exactly as before.
#include "config_limit.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <optional>

#include "app/store.h"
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

// One list with its mutex: its copy, taken and put back under that mutex.
template <class T>
struct ListCopy {
  RecordList<T>* head = nullptr;
  std::mutex* mutex = nullptr;
  std::optional<RecordList<T>> copy;

  void take(const std::vector<std::string>& keys, const char* key, RecordList<T>& list, std::mutex& m) {
    for (const std::string& k : keys)
      if (k == key) {
        head = &list;
        mutex = &m;
        std::lock_guard<std::mutex> lock(m);
        copy = cloneList(list);
        return;
      }
  }
  void restore() {
    if (!copy) return;
    RecordList<T> replaced;
    {
      std::lock_guard<std::mutex> lock(*mutex);
      replaced.swap(*head);
      head->swap(*copy);
    }
    copy.reset();
    // `replaced` goes here, outside the list's mutex (a scene's destructor takes Macro_op_mutex).
  }
};

}  // namespace

void setConfigMaxBytes(size_t bytes) { config_max_bytes = bytes; }

size_t configMaxBytes() { return config_max_bytes.load(); }

void logRefusedChange(size_t bytes) {
  APP_LOG(6, "the configuration would be %zu bytes, over its limit of %zu: change refused\n", bytes, configMaxBytes());
}

struct ConfigSections::Copies {
  ListCopy<TargetName> targetNames;
  ListCopy<Camera> cameras;
  ListCopy<Macro> macros;
  ListCopy<Scene> scenes;
  ListCopy<Schedule> schedules;
  ListCopy<Room> rooms;
  ListCopy<EventFilter> eventFilter;
  ListCopy<RegDevices> registeredDevices;
  bool alarmTaken = false;
  Owned<Alarm> alarm;  // nothing when there was no alarm record
};

ConfigSections::ConfigSections(const std::vector<std::string>& keys) : copies_(new Copies) {
  Copies& c = *copies_;
  c.targetNames.take(keys, "targetNames", targetNamesListHead, targetNamesList_mutex);
  c.cameras.take(keys, "cameras", camerasListHead, camerasList_mutex);
  c.macros.take(keys, "macros", macrosListHead, macroList_mutex);
  c.scenes.take(keys, "scenes", scenesListHead, scenesList_mutex);
  c.schedules.take(keys, "schedules", schedulesListHead, schedulesList_mutex);
  c.rooms.take(keys, "rooms", roomsListHead, roomsList_mutex);
  c.eventFilter.take(keys, "eventFilter", eventFilterListHead, eventFilter_mutex);
  c.registeredDevices.take(keys, "registeredDevices", pushDevsListHead, pushDevList_mutex);
  for (const std::string& k : keys)
    if (k == "alarm") {
      std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
      c.alarmTaken = true;
      if (dravonAlarm) c.alarm = cloneRecord(*dravonAlarm);
    }
}

ConfigSections::~ConfigSections() = default;

void ConfigSections::restore() {
  Copies& c = *copies_;
  c.targetNames.restore();
  c.cameras.restore();
  c.macros.restore();
  c.scenes.restore();
  c.schedules.restore();
  c.rooms.restore();
  c.eventFilter.restore();
  c.registeredDevices.restore();
  if (c.alarmTaken) {
    std::lock_guard<std::mutex> lock(dravonAlarm_mutex);
    dravonAlarm = std::move(c.alarm);
    c.alarmTaken = false;
  }
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace app
