// Serialisers of the configuration records, the list and title arrays, and the whole
// configuration "jsongetall". List serialisers rely on the caller holding the list's mutex;
// getAllAppConfig takes each list's mutex itself, one at a time.
#include "app/config_json.h"
#include "app/store.h"
#include "json_build.h"
#include "merge.h"
#include "store_log.h"

namespace app {
namespace {

template <class T, class Each>
JsonPtr arrayOf(const RecordList<T>& head, Each each) {
  JsonPtr array(json_array());
  if (!array) return nullptr;
  for (const auto& r : head) appendValue(array.get(), each(*r));
  return array;
}

template <class T>
JsonPtr titlesOf(const RecordList<T>& head) {
  return arrayOf(head, [](const T& r) { return JsonPtr(json_string(r.title.c_str())); });
}

template <class Fn>
JsonPtr underLock(std::mutex& mutex, Fn fn) {
  std::lock_guard<std::mutex> lock(mutex);
  return fn();
}

}  // namespace

JsonPtr targetToJson(int64_t dev, int64_t if_, int64_t ch) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "dev", dev);
  putInt(o.get(), "if", if_);
  putInt(o.get(), "ch", ch);
  return o;
}

JsonPtr compToJson(const Comp& comp) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putValue(o.get(), "target", targetToJson(comp.dev, comp.if_, comp.ch));
  putInt(o.get(), "value", comp.value);
  return o;
}

JsonPtr buildinSirenToJson(const BuildinSiren& siren) {
  JsonPtr o(json_object());
  if (o) putInt(o.get(), "siren_type", siren.siren_type);
  return o;
}

JsonPtr sceneToJson(const Scene* scene) {
  if (!scene) {
    APP_LOG(6, "scene is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "title", scene->title);
  putInt(o.get(), "invisible", scene->invisible);
  putInt(o.get(), "ID", scene->ID);
  putText(o.get(), "icon_name", scene->icon_name);
  putText(o.get(), "icon", scene->icon);
  putValue(o.get(), "comps", arrayOf(scene->comps, compToJson));
  if (scene->buildinSiren) putValue(o.get(), "buildinSiren", buildinSirenToJson(*scene->buildinSiren));
  return o;
}

JsonPtr triggerToJson(const Trigger& t) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "op", t.op);
  putText(o.get(), "field", t.field);
  putInt(o.get(), "duration", t.duration);
  putInt(o.get(), "threshold", t.threshold);
  putInt(o.get(), "dataunit", t.dataunit);
  putValue(o.get(), "target", targetToJson(t.dev, t.if_, t.ch));
  return o;
}

JsonPtr macroToJson(const Macro* macro) {
  if (!macro) {
    APP_LOG(6, "macro is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "title", macro->title);
  putText(o.get(), "user_notification_message", macro->user_notification_message);
  putText(o.get(), "icon_name", macro->icon_name);
  putInt(o.get(), "enabled", macro->enabled);
  putInt(o.get(), "invisible", macro->invisible);
  putInt(o.get(), "priority", macro->priority);
  putInt(o.get(), "duration", macro->duration);
  putInt(o.get(), "duration_type", macro->duration_type);
  if (!macro->sceneName.empty())
    putText(o.get(), "scene", macro->sceneName);
  else if (macro->scene)
    putValue(o.get(), "scene", sceneToJson(macro->scene.get()));
  if (!macro->triggers.empty()) putValue(o.get(), "triggers", arrayOf(macro->triggers, triggerToJson));
  JsonPtr notifications(json_array());
  for (const auto& slot : macro->enabled_notifications)
    if (slot && notifications) json_array_append_new(notifications.get(), json_string(slot->c_str()));
  putValue(o.get(), "enabled_notifications", std::move(notifications));
  return o;
}

JsonPtr scheduleToJson(const Schedule* s) {
  if (!s) {
    APP_LOG(6, "schedule is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "title", s->title);
  putText(o.get(), "icon", s->icon);
  putText(o.get(), "icon_name", s->icon_name);
  const std::pair<const char*, int64_t> numbers[] = {
      {"enabled", s->enabled},           {"invisible", s->invisible},   {"home_security_alarm", s->home_security_alarm},
      {"repeat_type", s->repeat_type},   {"weekdays", s->weekdays},     {"start_minute", s->start_minute},
      {"start_hour", s->start_hour},     {"start_day", s->start_day},   {"start_month", s->start_month},
      {"end_minute", s->end_minute},     {"end_hour", s->end_hour},     {"end_day", s->end_day},
      {"end_month", s->end_month}};
  for (const auto& n : numbers) putInt(o.get(), n.first, n.second);
  if (!s->macro.empty())
    putText(o.get(), "macro", s->macro);
  else if (!s->macros.empty())
    putValue(o.get(), "macro", macroToJson(s->macros.front().get()));
  return o;
}

JsonPtr extraCameraToJson(const ExtraCamera& camera) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "camera", camera.camera);
  putText(o.get(), "camera_password", camera.camera_password);
  return o;
}

JsonPtr roomToJson(const Room* room) {
  if (!room) {
    APP_LOG(6, "room is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "title", room->title);
  putText(o.get(), "icon", room->icon);
  putText(o.get(), "icon_name", room->icon_name);
  putText(o.get(), "camera", room->camera);
  putText(o.get(), "camera_password", room->camera_password);
  putValue(o.get(), "targets", arrayOf(room->targets, [](const Targets& t) { return targetToJson(t.dev, t.if_, t.ch); }));
  putValue(o.get(), "extra_camera", arrayOf(room->extra_camera, extraCameraToJson));
  return o;
}

JsonPtr cameraToJson(const Camera* camera) {
  if (!camera) {
    APP_LOG(6, "camera is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putText(o.get(), "uid", camera->uid);
  putText(o.get(), "display", camera->display);
  putText(o.get(), "password", camera->password);
  return o;
}

JsonPtr registeredDeviceToJson(const RegDevice& dev) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  const std::pair<const char*, const std::string*> texts[] = {
      {"app_id", &dev.app_id}, {"email", &dev.email},       {"username", &dev.username}, {"password", &dev.password},
      {"ver", &dev.ver},       {"platform", &dev.platform}, {"token", &dev.token},       {"gateway_name", &dev.gateway_name}};
  for (const auto& t : texts) putText(o.get(), t.first, *t.second);
  putInt(o.get(), "update_ts", dev.update_ts);
  putInt(o.get(), "disable_notifications", dev.disable_notifications);
  return o;
}

JsonPtr alarmToJson(const Alarm& alarm) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "duration", alarm.duration);
  putInt(o.get(), "enabled", alarm.enabled);
  putInt(o.get(), "siren_type", alarm.siren_type);
  putInt(o.get(), "trigger_duration", alarm.trigger_duration);
  return o;
}

JsonPtr scenesToJson(const RecordList<Scene>& head) {
  return arrayOf(head, [](const Scene& s) { return sceneToJson(&s); });
}
JsonPtr macrosToJson(const RecordList<Macro>& head) {
  return arrayOf(head, [](const Macro& m) { return macroToJson(&m); });
}
JsonPtr schedulesToJson(const RecordList<Schedule>& head) {
  return arrayOf(head, [](const Schedule& s) { return scheduleToJson(&s); });
}
JsonPtr roomsToJson(const RecordList<Room>& head) {
  return arrayOf(head, [](const Room& r) { return roomToJson(&r); });
}
JsonPtr camerasToJson(const RecordList<Camera>& head) {
  return arrayOf(head, [](const Camera& c) { return cameraToJson(&c); });
}
JsonPtr registeredDevicesToJson(const RecordList<RegDevices>& head) {
  return arrayOf(head, [](const RegDevices& d) { return d.dev ? registeredDeviceToJson(*d.dev) : nullptr; });
}

JsonPtr eventFilterToJson(const RecordList<EventFilter>& head) {
  return arrayOf(head, [](const EventFilter& f) {
    JsonPtr o(json_object());
    if (!o) return o;
    if (f.uid >= 0) putInt(o.get(), "uid", f.uid);
    if (f.channel >= 0) putInt(o.get(), "channel", f.channel);
    if (f.eventCode >= 0) putInt(o.get(), "eventCode", f.eventCode);
    return o;
  });
}

JsonPtr targetNamesToJson(const RecordList<TargetName>& head) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  for (const auto& n : head) json_object_set_new(o.get(), n->key.c_str(), json_string(n->value.c_str()));
  return o;
}

JsonPtr macrosTitleToJson(const RecordList<Macro>& head) { return titlesOf(head); }
JsonPtr scenesTitleToJson(const RecordList<Scene>& head) { return titlesOf(head); }
JsonPtr schedulesTitleToJson(const RecordList<Schedule>& head) { return titlesOf(head); }
JsonPtr roomsTitleToJson(const RecordList<Room>& head) { return titlesOf(head); }

JsonPtr configOf(const ConfigLists& c) {
  JsonPtr all(json_object());
  if (!all) return nullptr;
  json_t* o = all.get();
  putValue(o, "targetNames", underLock(*c.targetNamesMutex, [&c] { return targetNamesToJson(*c.targetNames); }));
  putValue(o, "cameras", underLock(*c.camerasMutex, [&c] { return camerasToJson(*c.cameras); }));
  putValue(o, "macros", underLock(*c.macrosMutex, [&c] { return macrosToJson(*c.macros); }));
  putValue(o, "scenes", underLock(*c.scenesMutex, [&c] { return scenesToJson(*c.scenes); }));
  putValue(o, "rooms", underLock(*c.roomsMutex, [&c] { return roomsToJson(*c.rooms); }));
  putValue(o, "schedules", underLock(*c.schedulesMutex, [&c] { return schedulesToJson(*c.schedules); }));
  putValue(o, "eventFilter", underLock(*c.eventFilterMutex, [&c] { return eventFilterToJson(*c.eventFilter); }));
  putValue(o, "alarm", underLock(*c.alarmMutex, [&c] {
             ensureDefaultAlarm(*c.alarm);
             return *c.alarm ? alarmToJson(**c.alarm) : nullptr;
           }));
  putValue(o, "registeredDevices",
           underLock(*c.registeredDevicesMutex, [&c] { return registeredDevicesToJson(*c.registeredDevices); }));
  return all;
}

JsonPtr getAllAppConfig() { return configOf(liveConfigLists()); }

std::string getAllAppConfigText() {
  JsonPtr all = getAllAppConfig();
  return json_dumps_dbg(all.get(), kJsonPrintFlags);
}

}  // namespace app
