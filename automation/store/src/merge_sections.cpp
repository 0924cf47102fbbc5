// Merging the flat sections: cameras (by uid), target names (by key), event filters (never
// duplicated), registered phones (by token) and the alarm settings.
#include "app/config_json.h"
#include "app/store.h"
#include "json_fields.h"
#include "merge.h"
#include "store_log.h"

namespace app {
namespace {

int setCamera(const json_t* object, RecordList<Camera>& cameras) {
  const char* uid = jsonString(object, "uid");
  if (uid && !keyFits("camera uid", uid, kTextMax)) return 0;
  int changed = 0;
  Camera* camera = uid ? searchCamera(cameras, uid) : nullptr;
  if (!camera) {
    Owned<Camera> created = callocCamera();
    if (!created) {
      APP_LOG(6, "searchedCamera is NULL\n");
      return 0;
    }
    if (uid) JsonStrCopy(created->uid, uid);
    camera = listAppend(std::move(created), cameras);
    changed = 1;
  }
  changed |= storeText(object, "display", camera->display);
  changed |= storeText(object, "password", camera->password);
  return changed;
}

// An equal filter (member by member: equal, or both negative) is never added twice.
int addEventFilter(const json_t* object, const ConfigLists& c) {
  int64_t uid = jsonIntOrNegative(object, "uid");
  int64_t channel = jsonIntOrNegative(object, "channel");
  int64_t eventCode = jsonIntOrNegative(object, "eventCode");
  std::lock_guard<std::mutex> lock(*c.eventFilterMutex);
  for (const auto& f : *c.eventFilter)
    if (eventFilterMemberMatches(f->uid, uid) && eventFilterMemberMatches(f->channel, channel) &&
        eventFilterMemberMatches(f->eventCode, eventCode))
      return 0;
  Owned<EventFilter> filter = callocEventFilter();
  if (!filter) return 0;
  filter->uid = uid;
  filter->channel = channel;
  filter->eventCode = eventCode;
  listAppend(std::move(filter), *c.eventFilter);
  return 1;
}

int setRegisteredDevice(const json_t* object, RecordList<RegDevices>& devices) {
  const char* token = jsonString(object, "token");
  if (!token || !keyFits("token", token, kTokenMax)) return 0;
  int changed = 0;
  RegDevices* wrapper = searchRegDev(devices, token);
  if (!wrapper) {
    Owned<RegDevices> created = callocRegDevices();
    if (!created) return 0;
    created->dev->token = token;
    wrapper = listAppend(std::move(created), devices);
    changed = 1;
  }
  RegDevice& dev = *wrapper->dev;
  const std::pair<const char*, std::string*> texts[] = {{"app_id", &dev.app_id},     {"email", &dev.email},
                                                        {"username", &dev.username}, {"password", &dev.password},
                                                        {"gateway_name", &dev.gateway_name},
                                                        {"platform", &dev.platform}};
  for (const auto& t : texts) changed |= storeText(object, t.first, *t.second);
  changed |= storeInt(object, "update_ts", dev.update_ts);
  changed |= storeInt(object, "disable_notifications", dev.disable_notifications);
  return changed;
}

}  // namespace

// Lock: the cameras' mutex for each entry, whole.
int setCameras(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "cameras %d is not an object\n", [&c](const json_t* member) {
    std::lock_guard<std::mutex> lock(*c.camerasMutex);
    return setCamera(member, *c.cameras);
  });
}

// Lock: the target names' mutex for each member.
int setTargetNames(const json_t* object, const ConfigLists& c) {
  int changed = 0;
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    if (!json_is_string(value)) {
      APP_LOG(6, "value is not a string.");
      break;
    }
    if (!keyFits("target name key", key, kTextMax)) continue;
    std::lock_guard<std::mutex> lock(*c.targetNamesMutex);
    TargetName* name = searchTargetName(*c.targetNames, key);
    if (!name) {
      Owned<TargetName> created = callocTargetName();
      if (!created) continue;
      JsonStrCopy(created->key, key);
      name = listAppend(std::move(created), *c.targetNames);
    }
    JsonStrCopy(name->value, json_string_value(value));
    changed = 1;
  }
  return changed;
}

// Lock: the event filters' mutex for each entry.
int setEventFilter(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "filter %d is not an object\n", [&c](const json_t* member) {
    return addEventFilter(member, c);
  });
}

// Lock: the phones' mutex for each entry, whole.
int setRegisteredDevices(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "pushData %d is not an object\n", [&c](const json_t* member) {
    std::lock_guard<std::mutex> lock(*c.registeredDevicesMutex);
    return setRegisteredDevice(member, *c.registeredDevices);
  });
}

// Lock: the alarm's mutex, alone.
int setAlarm(const json_t* object, const ConfigLists& c) {
  std::lock_guard<std::mutex> lock(*c.alarmMutex);
  Owned<Alarm>& alarm = *c.alarm;
  if (!alarm && !(alarm = callocAlarm())) {
    APP_LOG(6, "callocAlarm return NULL\n");
    return 0;
  }
  int changed = 0;
  changed |= storeInt(object, "duration", alarm->duration);
  changed |= storeInt(object, "enabled", alarm->enabled);
  changed |= storeInt(object, "siren_type", alarm->siren_type);
  changed |= storeInt(object, "trigger_duration", alarm->trigger_duration);
  return changed;
}

}  // namespace app
