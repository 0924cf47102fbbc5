// The home-security alarm: while armed (by "setHomeScene", or by an open schedule window marked for
// it) an opened door or window contact or a motion sensor sounds every siren and the built-in
// siren, sends a push and a macro event, and afterwards puts the sirens back. One alarm at a time,
// on a detached thread of its own; its waits run on the process clock.
#pragma once

#include <cstdint>

#include "app/records.h"

namespace app {

// The "Home Scene": every siren of the snapshot and the built-in siren; built at the first
// qualifying event while no alarm runs, freed when an alarm ends. Written only by the event
// thread while no alarm runs (defaulSceneListHead empty) and by the running alarm's thread.
extern Owned<Scene> HomeScene;

// 1 for an opened door or window contact (function type 13, basic value 255) or a motion sensor
// (14), either without a main-scene value.
int isDoorOrPirSensor(const GetDev_dev& device, const GetDev_channel& channel);
// A new home scene: the built-in siren at the alarm's siren type and one comp (value 0) per siren
// channel (function type 25) of the snapshot. Takes allDevs_mutex.
Owned<Scene> addAllSirenToHomeScene();
// Records the sirens' current values (one "getdevice" for all) as the pending restore, with the
// built-in siren off. Takes homeSceneResumeList_mutex.
void prepareHomeSceneResumeData(const Scene& homeScene);
void setSirenType(Scene* scene, int64_t sirenType);
// The alarm's thread body; `data` is its record on defaulSceneListHead, unlinked at the end.
void doHomeSceneThread(HomeSceneData* data);
// Offered every device event that reaches macro evaluation (event thread): starts an alarm when
// none runs, the event qualifies and the alarm is armed.
void homeSceneDetach(uint16_t gid, uint8_t chID, const GetDev_dev& device, const GetDev_channel& channel);
// Arms (non-zero) or disarms (0) and saves the configuration; a disarm restores at once what a
// running alarm changed. D-Bus listener thread.
void setHomeSceneEnable(int32_t enabled);

}  // namespace app
