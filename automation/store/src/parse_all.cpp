// The configuration merge: one document's sections merged in their fixed order, then the whole
// configuration announced as "jsongetall". A merge is made on copies of the sections it names,
// which take the live sections' place unless the result passes the size limit.
#include "app/config_json.h"
#include "app/engine.h"
#include "config_limit.h"
#include "json_fields.h"
#include "merge.h"
#include "store_log.h"

namespace app {

int mergeAppConfig(const json_t* root) { return mergeConfigSections(root, liveConfigLists()); }

int mergeConfigSections(const json_t* root, const ConfigLists& c) {
  int changed = 0;
  const json_t* v = json_object_get(root, "targetNames");
  if (json_is_object(v))
    changed |= setTargetNames(v, c);
  else
    APP_LOG(6, "targetNames does not exist\n");
  struct Section {
    const char* key;
    int (*merge)(const json_t*, const ConfigLists&);
    const char* missing;
  };
  static const Section arrays[] = {{"cameras", setCameras, "cameras does not exist\n"},
                                   {"macros", setMacros, "macros does not exist\n"},
                                   {"scenes", setScenes, "scenes does not exist\n"},
                                   {"schedules", setSchedules, "schedules does not exist\n"},
                                   {"rooms", setRooms, "rooms does not exist\n"},
                                   {"eventFilter", setEventFilter, "eventFilter does not exist1\n"},
                                   {"registeredDevices", setRegisteredDevices, nullptr}};
  for (const Section& s : arrays) {
    v = json_object_get(root, s.key);
    if (json_is_array(v))
      changed |= s.merge(v, c);
    else if (s.missing)
      APP_LOG(6, "%s", s.missing);
  }
  v = json_object_get(root, "alarm");
  if (json_is_object(v)) changed |= setAlarm(v, c);
  return changed;
}

int parseAll(const std::string& text) {
  JsonPtr root = parseObject(text.data(), text.size());
  if (!root) return 0;
  std::vector<std::string> sections;
  const char* key;
  json_t* value;
  json_object_foreach(root.get(), key, value) sections.emplace_back(key);
  std::string all;
  int changed = changeWithinLimit(sections, [&root](const ConfigLists& c) {
    int merged = mergeConfigSections(root.get(), c);
    root.reset();
    return merged;
  }, all);
  if (!all.empty()) appEngine().dbus_signal_event(all, "jsongetall");
  return changed;
}

void signalAllAppConfig() {
  std::string text = getAllAppConfigText();
  if (text.empty()) return;
  appEngine().dbus_signal_event(text, "jsongetall");
}

}  // namespace app
