// The per-kind merge functions behind parseAll. Each returns 1 when it changed something, else 0;
// where a list is passed, the caller holds that list's mutex.
#pragma once

#include <jansson.h>

#include "app/records.h"

namespace app {

int setScene(const json_t* object, Scene& scene);
int setComps(const json_t* array, Scene& scene);
int setScenes(const json_t* array);
int setMacro(const json_t* object, RecordList<Macro>& list);
int setMacros(const json_t* array);
int setSchedules(const json_t* array);
int setRooms(const json_t* array);
int setCameras(const json_t* array);
int setTargetNames(const json_t* object);
int setEventFilter(const json_t* array);
int setRegisteredDevices(const json_t* array);
int setAlarm(const json_t* object);

}  // namespace app
