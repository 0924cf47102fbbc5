// Macro threads: one detached thread per fired trigger waits the trigger's delay, runs the macro's
// scene unless the macro is already active (remembering the values the scene overwrites), logs and
// announces the run, sends its pushes, waits the macro's duration, and, as the last thread of its
// macro, runs the restore scene. A new thread of a macro wakes the older ones at once; a woken
// thread that is not the newest marks itself outdated and ends without acting.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/records.h"

namespace app {

// Guards the building and sending of one "MacroEvent" text.
extern std::mutex macroEvent_mutex;

// The thread body; owns `data`, which its creator linked on doSceneThrListHead.
void doSceneThread(TriggerThrData* data);
// Sleeps `d` on the process clock. When the sleep is interrupted and this thread is no longer the
// newest of its macro, sets `outdated` and returns early; otherwise it sleeps out the rest.
void sceneThreadSleep(std::chrono::nanoseconds d, TriggerThrData* data);
// Wakes every other thread of the macro `macroTitle`. Takes doSceneThrList_mutex.
void int_old_triggerThd(const TriggerThrData* data, const std::string& macroTitle);

// Builds and links the ResumeScene of an activation: a copy of `scene` turned into the restore
// scene, the macro's title and notification slots, the trigger's function type. The caller holds
// resumeSceneList_mutex.
ResumeScene* addResumeScene(const Macro& macro, const GetDev_channel* channel, const Scene* scene);
// Rewrites the values of a scene copy into restore values: by duration_type 0 the channel's current
// value (asked of the controller daemon, one "getdevice" per comp), 1 gives 0, 2 gives 99, another
// keeps the value; a comp whose channel is not found keeps its value. The built-in siren goes off.
int storeCurrentDeviceValue(Scene* scene, int64_t duration_type);
// Sets every device comp of a scene copy to the trigger channel's value (101 reads 100, 102 reads 0).
int byPassSensorVal(const GetDev_channel* channel, Scene* scene);

}  // namespace app
