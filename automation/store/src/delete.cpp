// Deleting records, or the named parts of records, that a delete document names. A part yields 1
// when it removed something, 2 when it named entries of which none matched, 0 when it named
// nothing; a record goes whole only when none of its parts yields anything but 0.
#include <cinttypes>

#include "app/config_json.h"
#include "app/store.h"
#include "json_fields.h"
#include "store_log.h"

namespace app {
namespace {

enum Part { kNamedNothing = 0, kRemoved = 1, kNoMatch = 2 };

int combine(int a, int b) {
  if (a == kRemoved || b == kRemoved) return kRemoved;
  return (a == kNoMatch || b == kNoMatch) ? kNoMatch : kNamedNothing;
}

int partResult(bool removed, bool named) { return removed ? kRemoved : named ? kNoMatch : kNamedNothing; }

// Entries {"target": {...}} of a comps or triggers array; an entry without a target object is
// skipped (comps) or ends the walk (triggers).
template <class T, class Search>
int delByTarget(const json_t* array, RecordList<T>& head, Search search, const char* notObject,
                bool stopWithoutTarget) {
  bool removed = false, named = false;
  walkObjects(array, notObject, [&](const json_t* member) {
    const json_t* target = json_object_get(member, "target");
    if (!json_is_object(target)) {
      APP_LOG(6, "target isn't object\n");
      return stopWithoutTarget ? -1 : 0;
    }
    named = true;
    TargetKey t = getTarget(target);
    if (T* found = search(t.dev, t.if_, t.ch, head)) removed |= listFree(head, found);
    return 0;
  });
  return partResult(removed, named);
}

// The scene rules: "buildinSiren" (an object) and "comps".
int delSceneComps(const json_t* object, Scene& scene) {
  int siren = kNamedNothing;
  if (json_is_object(json_object_get(object, "buildinSiren")) && scene.buildinSiren) {
    scene.buildinSiren.reset();
    siren = kRemoved;
  }
  int comps = kNamedNothing;
  const json_t* array = json_object_get(object, "comps");
  if (json_is_array(array)) comps = delByTarget(array, scene.comps, searchComp, "in delSceneComps,comps %d data is not an object\n", false);
  return combine(siren, comps);
}

// One macro entry on `list` (the configured macros or a schedule's own); the caller holds the
// list's mutex.
int delMacro(const json_t* object, RecordList<Macro>& list) {
  const char* title = jsonString(object, "title");
  Macro* macro = title ? searchMacro(list, title) : nullptr;
  if (!macro) return 0;
  int scenePart = kNamedNothing;
  const json_t* scene = json_object_get(object, "scene");
  if (json_is_object(scene)) {
    if (!macro->scene) {
      scenePart = kNoMatch;
    } else if ((scenePart = delSceneComps(scene, *macro->scene)) == kNamedNothing) {
      macro->scene.reset();
      scenePart = kRemoved;
    }
  } else if (json_is_string(scene)) {
    if (macro->sceneName != json_string_value(scene)) {
      APP_LOG(6, "delete sceneName_text: %s, searchedMacro->sceneName: %s\n", json_string_value(scene),
              macro->sceneName.c_str());
      return 0;
    }
    macro->sceneName.clear();
    scenePart = kRemoved;
  } else {
    APP_LOG(3, "scene is not exist\n");
  }
  int triggerPart = kNamedNothing;
  const json_t* triggers = json_object_get(object, "triggers");
  if (json_is_array(triggers))
    triggerPart = delByTarget(triggers, macro->triggers, searchTrigger,
                              "in delMacro,triggers %d data is not an object\n", true);
  else
    APP_LOG(2, "triggers is not an array\n");
  if (scenePart == kNamedNothing && triggerPart == kNamedNothing) return freeMacro(list, macro) ? 1 : 0;
  return scenePart == kRemoved || triggerPart == kRemoved;
}

// Lock: eventFilter_mutex for each entry.
int delEventFilters(const json_t* array) {
  return walkObjects(array, "filter %d is not an object\n", [](const json_t* member) {
    int64_t uid = jsonIntOrNegative(member, "uid");
    int64_t channel = jsonIntOrNegative(member, "channel");
    int64_t eventCode = jsonIntOrNegative(member, "eventCode");
    std::lock_guard<std::mutex> lock(eventFilter_mutex);
    EventFilter* filter = searchEventFliter(eventFilterListHead, uid, channel, eventCode);
    return filter && freeEventFilter(eventFilterListHead, filter) ? 1 : 0;
  });
}

// Lock: pushDevList_mutex for each entry.
int delRegisterDevices(const json_t* array) {
  return walkObjects(array, "devs %d is not an object\n", [](const json_t* member) {
    const char* token = jsonString(member, "token");
    if (!token) return 0;
    std::lock_guard<std::mutex> lock(pushDevList_mutex);
    RegDevices* dev = searchRegDev(pushDevsListHead, token);
    return dev && freeRegDev(pushDevsListHead, dev) ? 1 : 0;
  });
}

// Lock: targetNamesList_mutex for each member.
int delTargetNames(const json_t* object) {
  int changed = 0;
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(object), key, value) {
    std::lock_guard<std::mutex> lock(targetNamesList_mutex);
    if (TargetName* name = searchTargetName(targetNamesListHead, key))
      changed |= freeTargetName(targetNamesListHead, name);
  }
  return changed;
}

// Lock: camerasList_mutex for each entry.
int delCameras(const json_t* array) {
  return walkObjects(array, "cameras %d is not an object\n", [](const json_t* member) {
    const char* uid = jsonString(member, "uid");
    if (!uid) return 0;
    APP_LOG(2, "del camera uid: %s\n", uid);
    std::lock_guard<std::mutex> lock(camerasList_mutex);
    Camera* camera = searchCamera(camerasListHead, uid);
    return camera && freeCamera(camerasListHead, camera) ? 1 : 0;
  });
}

// Lock: macroList_mutex for each entry, whole.
int delMacros(const json_t* array) {
  return walkObjects(array, "Macros %d is not an object\n", [](const json_t* member) {
    std::lock_guard<std::mutex> lock(macroList_mutex);
    return delMacro(member, macrosListHead);
  });
}

// Lock: scenesList_mutex for the lookup and every removal.
int delScenes(const json_t* array) {
  return walkObjects(array, "in delScenes,scenes %d data is not an object\n", [](const json_t* member) {
    const char* title = jsonString(member, "title");
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    Scene* scene = title ? searchScene(scenesListHead, title) : nullptr;
    if (!scene) return 0;
    int parts = delSceneComps(member, *scene);
    if (parts != kNamedNothing) return parts == kRemoved ? 1 : 0;
    APP_LOG(4, "delete scene %s\n", title);
    return freeScene(scenesListHead, scene) ? 1 : 0;
  });
}

// Lock: schedulesList_mutex for each entry, whole. A title that is in no schedule ends the section.
int delSchedules(const json_t* array) {
  return walkObjects(array, "schedules %d is not an object\n", [](const json_t* member) {
    const char* title = jsonString(member, "title");
    if (!title) return 0;
    std::lock_guard<std::mutex> lock(schedulesList_mutex);
    Schedule* s = searchSchedule(schedulesListHead, title);
    if (!s) return -1;
    const json_t* macro = json_object_get(member, "macro");
    if (json_is_string(macro)) {
      if (s->macro != json_string_value(macro)) return 0;
      s->macro.clear();
      return 1;
    }
    if (json_is_object(macro)) return delMacro(macro, s->macros);
    return freeSchedule(schedulesListHead, s) ? 1 : 0;
  });
}

int delTargets(const json_t* array, Room& room) {
  bool removed = false, named = false;
  walkObjects(array, "data %d is not an object\n", [&](const json_t* member) {
    named = true;
    TargetKey t = getTarget(member);
    APP_LOG(3, "delet target dev:%" PRId64 " if:%" PRId64 " ch:%" PRId64 "\n", t.dev, t.if_, t.ch);
    if (Targets* target = searchTarget(room.targets, t.dev, t.if_, t.ch)) removed |= freeTarget(room.targets, target);
    return 0;
  });
  return partResult(removed, named);
}

// An extra camera the room does not have is a part that matched nothing: the room stays.
int delExtraCamera(const json_t* array, Room& room) {
  bool removed = false, named = false;
  walkObjects(array, "data %d is not an object\n", [&](const json_t* member) {
    const char* name = jsonString(member, "camera");
    if (!name) return 0;
    named = true;
    if (ExtraCamera* camera = searchExtraCamera(room.extra_camera, name))
      removed |= freeExtraCamera(room.extra_camera, camera);
    return 0;
  });
  return partResult(removed, named);
}

// Lock: roomsList_mutex for each entry, whole.
int delRooms(const json_t* array) {
  return walkObjects(array, "rooms %d is not an object\n", [](const json_t* member) {
    const char* title = jsonString(member, "title");
    std::lock_guard<std::mutex> lock(roomsList_mutex);
    Room* room = title ? searchRoom(roomsListHead, title) : nullptr;
    if (!room) return 0;
    int targets = kNamedNothing, cameras = kNamedNothing;
    const json_t* array = json_object_get(member, "targets");
    if (json_is_array(array)) targets = delTargets(array, *room);
    array = json_object_get(member, "extra_camera");
    if (json_is_array(array)) cameras = delExtraCamera(array, *room);
    if (targets == kNamedNothing && cameras == kNamedNothing) return freeRoom(roomsListHead, room) ? 1 : 0;
    return targets == kRemoved || cameras == kRemoved ? 1 : 0;
  });
}

}  // namespace

int parseToDel(const std::string& text) {
  JsonPtr root = parseObject(text.data(), text.size());
  if (!root) return 0;
  struct Section {
    const char* key;
    int (*del)(const json_t*);
    const char* missing;
  };
  static const Section arrays[] = {{"eventFilter", delEventFilters, "eventFilter does not exist2\n"},
                                   {"registeredDevices", delRegisterDevices, "registeredDevices does not exist\n"},
                                   {"targetNames", nullptr, "targetNames does not exist\n"},
                                   {"cameras", delCameras, "cameras does not exist\n"},
                                   {"macros", delMacros, "macros does not exist\n"},
                                   {"scenes", delScenes, "scenes does not exist\n"},
                                   {"schedules", delSchedules, "schedules does not exist\n"},
                                   {"rooms", delRooms, "rooms does not exist\n"}};
  int changed = 0;
  for (const Section& s : arrays) {
    const json_t* v = json_object_get(root.get(), s.key);
    bool names = s.del ? json_is_array(v) : json_is_object(v);
    if (!names)
      APP_LOG(6, "%s", s.missing);
    else
      changed |= s.del ? s.del(v) : delTargetNames(v);
  }
  root.reset();
  signalAllAppConfig();
  return changed;
}

}  // namespace app
