// Merging scenes: configured scenes by title, inline scenes of macros, their comps (found by
// target) and their built-in siren.
#include "app/config_json.h"
#include "app/store.h"
#include "json_fields.h"
#include "merge.h"
#include "store_log.h"

namespace app {
namespace {

int setComp(const json_t* object, Scene& scene) {
  int changed = 0;
  const json_t* target = json_object_get(object, "target");
  TargetKey t;
  Comp* comp = nullptr;
  // An entry without a target is never looked up: it adds a comp each time.
  if (json_is_object(target)) {
    t = getTarget(target);
    comp = searchComp(t.dev, t.if_, t.ch, scene.comps);
  }
  if (!comp) {
    Owned<Comp> created = callocComp();
    if (!created) return 0;
    created->dev = t.dev;
    created->if_ = t.if_;
    created->ch = t.ch;
    comp = listAppend(std::move(created), scene.comps);
    changed = 1;
  }
  int64_t value = 0;
  if (jsonInt(object, "value", value)) {
    if (value != comp->value) {
      comp->value = value;
      changed = 1;
    }
  } else if (comp->value != 0) {
    comp->value = 0;
    changed = 1;
  }
  return changed;
}

int setBuildinSiren(const json_t* object, Scene& scene) {
  int64_t type = 0;
  if (!jsonInt(object, "siren_type", type)) {
    APP_LOG(6, "siren_type is not an integer\n");
    return 0;
  }
  if (!scene.buildinSiren && !(scene.buildinSiren = callocBuildinSiren())) return 0;
  scene.buildinSiren->siren_type = type;
  return 1;
}

}  // namespace

int setComps(const json_t* array, Scene& scene) {
  return walkObjects(array, "in setComps,comps %d data is not an object\n",
                     [&](const json_t* member) { return setComp(member, scene); });
}

int setScene(const json_t* object, Scene& scene) {
  int changed = 0;
  const char* title = jsonString(object, "title");
  if (title && scene.title != title && JsonStrCopy(scene.title, title)) changed = 1;
  changed |= storeInt(object, "invisible", scene.invisible);
  changed |= storeInt(object, "ID", scene.ID);
  changed |= storeText(object, "icon_name", scene.icon_name);
  changed |= storeText(object, "icon", scene.icon);
  const json_t* comps = json_object_get(object, "comps");
  if (json_is_array(comps)) changed |= setComps(comps, scene);
  const json_t* siren = json_object_get(object, "buildinSiren");
  if (json_is_object(siren))
    changed |= setBuildinSiren(siren, scene);
  else if (siren)
    APP_LOG(3, "buildinSiren is not an object.\n");
  return changed;
}

Owned<Scene> setNewScene(const json_t* object) {
  if (!json_is_object(object)) {
    APP_LOG(6, "in %s,scene is not an object\n", __func__);
    return nullptr;
  }
  Owned<Scene> scene = callocScene();
  if (!scene) {
    APP_LOG(6, "sceneBuf is NULL\n");
    return nullptr;
  }
  setScene(object, *scene);
  return scene;
}

// Lock: the scenes' mutex for the lookup and the merge of an existing scene, and again for the
// append of a new one, which is built before.
int setScenes(const json_t* array, const ConfigLists& c) {
  return walkObjects(array, "in setScenes,scenes %d data is not an object\n", [&c](const json_t* member) {
    const char* title = jsonString(member, "title");
    if (title && !keyFits("scene title", title, kTextMax)) return 0;
    {
      std::lock_guard<std::mutex> lock(*c.scenesMutex);
      if (Scene* found = title ? searchScene(*c.scenes, title) : nullptr) return setScene(member, *found);
    }
    Owned<Scene> scene = setNewScene(member);
    if (!scene) return 0;
    std::lock_guard<std::mutex> lock(*c.scenesMutex);
    listAppend(std::move(scene), *c.scenes);
    return 1;
  });
}

}  // namespace app
