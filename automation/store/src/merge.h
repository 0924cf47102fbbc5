// The per-kind merge functions behind parseAll. Each returns 1 when it changed something, else 0;
// where a list is passed, the caller holds that list's mutex. The section merges work on the
// sections a ConfigLists names: the live ones, or copies that a merge is staged on.
#pragma once

#include <jansson.h>

#include <mutex>

#include "app/config_json.h"
#include "app/records.h"

namespace app {

// The configuration's sections, each with the mutex that guards it.
struct ConfigLists {
  RecordList<TargetName>* targetNames;
  std::mutex* targetNamesMutex;
  RecordList<Camera>* cameras;
  std::mutex* camerasMutex;
  RecordList<Macro>* macros;
  std::mutex* macrosMutex;
  RecordList<Scene>* scenes;
  std::mutex* scenesMutex;
  RecordList<Schedule>* schedules;
  std::mutex* schedulesMutex;
  RecordList<Room>* rooms;
  std::mutex* roomsMutex;
  RecordList<EventFilter>* eventFilter;
  std::mutex* eventFilterMutex;
  RecordList<RegDevices>* registeredDevices;
  std::mutex* registeredDevicesMutex;
  Owned<Alarm>* alarm;
  std::mutex* alarmMutex;
};
// The live sections (the store's lists and their mutexes).
const ConfigLists& liveConfigLists();

// Merges a parsed document into the sections `c` names (mergeAppConfig on the live ones).
int mergeConfigSections(const json_t* root, const ConfigLists& c);
// The whole configuration of the sections `c` names, each read under its mutex (getAllAppConfig on
// the live ones). Creates the default alarm record there when it has none.
JsonPtr configOf(const ConfigLists& c);

int setScene(const json_t* object, Scene& scene);
int setComps(const json_t* array, Scene& scene);
int setScenes(const json_t* array, const ConfigLists& c);
int setMacro(const json_t* object, RecordList<Macro>& list);
int setMacros(const json_t* array, const ConfigLists& c);
int setSchedules(const json_t* array, const ConfigLists& c);
int setRooms(const json_t* array, const ConfigLists& c);
int setCameras(const json_t* array, const ConfigLists& c);
int setTargetNames(const json_t* object, const ConfigLists& c);
int setEventFilter(const json_t* array, const ConfigLists& c);
int setRegisteredDevices(const json_t* array, const ConfigLists& c);
int setAlarm(const json_t* object, const ConfigLists& c);

}  // namespace app
