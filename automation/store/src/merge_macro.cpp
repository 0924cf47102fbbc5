// Merging macros: configured macros by title and the inline macros of schedules, with their
// notification channels, their scene (by title or inline) and their triggers (found by target).
#include "app/config_json.h"
#include "app/store.h"
#include "json_fields.h"
#include "merge.h"
#include "store_log.h"

namespace app {
namespace {

// 1 when the trigger was created or a field was given; -1 when it could not be allocated.
int setTrigger(const json_t* object, const TargetKey& t, Macro& macro) {
  int changed = 0;
  Trigger* trigger = searchTrigger(t.dev, t.if_, t.ch, macro.triggers);
  if (!trigger) {
    Owned<Trigger> created = callocTrigger();
    if (!created) {
      APP_LOG(6, "callocTrigger fail\n");
      return -1;
    }
    created->dev = t.dev;
    created->if_ = t.if_;
    created->ch = t.ch;
    trigger = listAppend(std::move(created), macro.triggers);
    changed = 1;
  }
  changed |= storeText(object, "op", trigger->op);
  changed |= storeText(object, "field", trigger->field);
  changed |= storeInt(object, "duration", trigger->duration);
  changed |= storeInt(object, "threshold", trigger->threshold);
  changed |= storeInt(object, "dataunit", trigger->dataunit);
  return changed;
}

int setTriggers(const json_t* array, Macro& macro) {
  return walkObjects(array, "in setTriggers,triggers %d data is not an object\n", [&](const json_t* member) {
    const json_t* target = json_object_get(member, "target");
    if (!json_is_object(target)) {
      APP_LOG(6, "target isn't object\n");
      return -1;
    }
    return setTrigger(member, getTarget(target), macro);
  });
}

// "scene" as an object: the inline scene, created or merged; as a string: the title of a
// configured scene, which replaces the inline one.
int setMacroScene(const json_t* scene, Macro& macro) {
  int changed = 0;
  if (json_is_object(scene)) {
    if (!macro.scene) {
      macro.scene = setNewScene(scene);
      changed = macro.scene != nullptr;
    } else {
      changed = setScene(scene, *macro.scene);
    }
    if (!macro.sceneName.empty()) {
      macro.sceneName.clear();
      changed = 1;
    }
  } else if (json_is_string(scene)) {
    const char* name = json_string_value(scene);
    if (macro.sceneName == name) {
      // Already named: only an inline scene left over goes.
    } else if (!JsonStrCopy(macro.sceneName, name)) {
      return 0;  // a title no scene can have: the macro keeps the scene it has
    } else {
      changed = 1;
    }
    if (macro.scene) {
      macro.scene.reset();
      changed = 1;
    }
  }
  return changed;
}

}  // namespace

int setEnabledNotifications(const json_t* array, Macro& macro) {
  int set = 0;
  size_t i;
  const json_t* entry;
  json_array_foreach(array, i, entry) {
    if (i >= macro.enabled_notifications.size()) break;
    std::string text;
    if (!json_is_string(entry) || !JsonStrCopy(text, json_string_value(entry))) continue;
    macro.enabled_notifications[i] = std::move(text);
    set = 1;
  }
  return set;
}

int setMacro(const json_t* object, RecordList<Macro>& list) {
  const char* title = jsonString(object, "title");
  if (title && !keyFits("macro title", title, kTextMax)) return 0;
  int changed = 0;
  Macro* macro = title ? searchMacro(list, title) : nullptr;
  if (!macro) {
    Owned<Macro> created = callocMacro();
    if (!created) {
      APP_LOG(6, "searchedMacro is NULL\n");
      return 0;
    }
    if (title) JsonStrCopy(created->title, title);
    macro = listAppend(std::move(created), list);
    changed = 1;
  }
  changed |= storeInt(object, "enabled", macro->enabled);
  changed |= storeInt(object, "invisible", macro->invisible);
  changed |= storeInt(object, "priority", macro->priority);
  const json_t* notifications = json_object_get(object, "enabled_notifications");
  if (json_is_array(notifications)) changed |= setEnabledNotifications(notifications, *macro);
  changed |= storeText(object, "user_notification_message", macro->user_notification_message);
  changed |= storeText(object, "icon_name", macro->icon_name);
  changed |= storeInt(object, "duration", macro->duration);
  changed |= storeInt(object, "duration_type", macro->duration_type);
  changed |= setMacroScene(json_object_get(object, "scene"), *macro);
  const json_t* triggers = json_object_get(object, "triggers");
  if (json_is_array(triggers))
    changed |= setTriggers(triggers, *macro);
  else
    APP_LOG(2, "triggers is not an array\n");
  return changed;
}

// Lock: the macros' mutex for each entry, whole.
int setMacros(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "Macros %d is not an object\n", [&c](const json_t* member) {
    std::lock_guard<std::mutex> lock(*c.macrosMutex);
    return setMacro(member, *c.macros);
  });
}

}  // namespace app
