// Merging schedules (found by title, with a macro by title or inline) and rooms (found by title,
// with their targets and extra cameras).
#include "app/config_json.h"
#include "app/store.h"
#include "json_fields.h"
#include "merge.h"
#include "store_log.h"

namespace app {
namespace {

int setScheduleFields(const json_t* object, Schedule& s) {
  int changed = 0;
  changed |= storeText(object, "icon_name", s.icon_name);
  changed |= storeText(object, "icon", s.icon);
  const std::pair<const char*, int64_t*> numbers[] = {
      {"enabled", &s.enabled},         {"home_security_alarm", &s.home_security_alarm},
      {"repeat_type", &s.repeat_type}, {"weekdays", &s.weekdays},
      {"start_minute", &s.start_minute}, {"start_hour", &s.start_hour},
      {"start_day", &s.start_day},     {"start_month", &s.start_month},
      {"end_minute", &s.end_minute},   {"end_hour", &s.end_hour},
      {"end_day", &s.end_day},         {"end_month", &s.end_month}};
  for (const auto& n : numbers) changed |= storeInt(object, n.first, *n.second);
  return changed;
}

// 1 when a target was added; an allocation failure ends the walk.
int setTargets(const json_t* array, Room& room) {
  return walkObjects(array, "targets %d is not an object\n", [&](const json_t* member) {
    TargetKey t = getTarget(member);
    if (searchTarget(room.targets, t.dev, t.if_, t.ch)) {
      APP_LOG(3, "target exists.\n");
      return 0;
    }
    Owned<Targets> target = callocTargets();
    if (!target) {
      APP_LOG(6, "callocTargets return NULL\n");
      return -1;
    }
    target->dev = t.dev;
    target->if_ = t.if_;
    target->ch = t.ch;
    listAppend(std::move(target), room.targets);
    return 1;
  });
}

int setExtraCamera(const json_t* array, Room& room) {
  return walkObjects(array, "extraCamera %d is not an object\n", [&](const json_t* member) {
    const char* name = jsonString(member, "camera");
    if (name && !keyFits("extra camera name", name, kTextMax)) return 0;
    int changed = 0;
    ExtraCamera* camera = name ? searchExtraCamera(room.extra_camera, name) : nullptr;
    if (!camera) {
      if (!name) APP_LOG(2, "extra_camera name not exist, it will be created.\n");
      Owned<ExtraCamera> created = callocExtraCamera();
      if (!created) return -1;
      if (name) JsonStrCopy(created->camera, name);
      camera = listAppend(std::move(created), room.extra_camera);
      changed = 1;
    }
    return changed | storeText(member, "camera_password", camera->camera_password);
  });
}

int setRoom(const json_t* object, RecordList<Room>& rooms) {
  const char* title = jsonString(object, "title");
  if (!title) {
    APP_LOG(6, "title_text is NULL\n");
    return 0;
  }
  if (!keyFits("room title", title, kTextMax)) return 0;
  int changed = 0;
  Room* room = searchRoom(rooms, title);
  if (!room) {
    Owned<Room> created = callocRoom();
    if (!created) return 0;
    JsonStrCopy(created->title, title);
    room = listAppend(std::move(created), rooms);
    changed = 1;
  }
  changed |= storeText(object, "icon_name", room->icon_name);
  changed |= storeText(object, "camera", room->camera);
  changed |= storeText(object, "camera_password", room->camera_password);
  changed |= storeText(object, "icon", room->icon);
  const json_t* targets = json_object_get(object, "targets");
  if (json_is_array(targets)) changed |= setTargets(targets, *room);
  const json_t* extra = json_object_get(object, "extra_camera");
  if (json_is_array(extra)) changed |= setExtraCamera(extra, *room);
  return changed;
}

}  // namespace

// Lock: a macro title is looked up under the macros' mutex first; then the schedules' mutex is held
// for the whole entry.
int setSchedules(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "schedules %d is not an object\n", [&c](const json_t* member) {
    const char* title = jsonString(member, "title");
    if (!title || !keyFits("schedule title", title, kTextMax)) return 0;
    int changed = 0;
    const json_t* macro = json_object_get(member, "macro");
    bool macroExists = false;
    if (json_is_string(macro)) {
      std::lock_guard<std::mutex> lock(*c.macrosMutex);
      macroExists = searchMacro(*c.macros, json_string_value(macro)) != nullptr;
    }
    std::lock_guard<std::mutex> lock(*c.schedulesMutex);
    Schedule* s = searchSchedule(*c.schedules, title);
    if (!s) {
      APP_LOG(3, "schedule %s not found, add new schedule\n", title);
      Owned<Schedule> created = callocSchedule();
      if (!created) {
        APP_LOG(6, "callocSchedule fail.\n");
        return -1;
      }
      s = listAppend(std::move(created), *c.schedules);
      changed = 1;
    }
    if (s->title != title && JsonStrCopy(s->title, title)) changed = 1;
    if (macroExists && s->macro != json_string_value(macro) && JsonStrCopy(s->macro, json_string_value(macro)))
      changed = 1;
    else if (json_is_object(macro))
      changed |= setMacro(macro, s->macros);
    return changed | setScheduleFields(member, *s);
  });
}

// Lock: the rooms' mutex for each entry, whole.
int setRooms(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "rooms %d is not an object\n", [&c](const json_t* member) {
    std::lock_guard<std::mutex> lock(*c.roomsMutex);
    return setRoom(member, *c.rooms);
  });
}

}  // namespace app
