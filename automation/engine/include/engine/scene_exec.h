// Scene execution: a scene's comps become timed device commands (TARGET_Comp) on TheadListHead,
// one step interval apart, which the tick then sends one at a time. Every scene run of the daemon
// goes through doScene: "doscene", the alarm's disarm, macro and schedule threads, and the store's
// reload.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/records.h"

namespace app {

// Pseudo device uids of a comp.
constexpr int64_t kStepIntervalUid = 505;  // sets the step interval; queues nothing
constexpr int64_t kDelayUid = 512;         // a delay; queued as a marker the tick sends nothing for
constexpr int64_t kCameraUidAbove = 0x300;  // uids above are IP cameras
// The controller's virtual scene-status device, told when a scene starts.
constexpr int64_t DEVICE_UID_511_SCENE_STATUS = 511;

constexpr int32_t kDefaultStepInterval = 200;  // ms

// What scene runs and the tick share besides TheadListHead (the store's list, under
// TheadList_mutex). Scene runs, on their callers' threads, set scene_time_index (505 comps),
// last_time and json_last_time under Macro_op_mutex and scene_has_delay under doscene_act_mutex,
// and raise scene_send_flag; the tick, on the timer thread, reads them and by its idle rule lowers
// the flag and sets the step interval back. Each value is read without a lock: a reader sees it
// from just before or just after a write.
struct SceneQueueState {
  std::atomic<int32_t> scene_time_index{kDefaultStepInterval};  // ms between commands of a scene
  std::atomic<uint32_t> last_time{0};       // the latest due time queued (engine milliseconds)
  std::atomic<int64_t> json_last_time{0};   // last_time as event-log entries stamp it
  std::atomic<int32_t> scene_send_flag{0};  // 1 from a scene run until the tick finds all sent
  std::atomic<int32_t> scene_has_delay{0};  // the scene started last holds a delay comp

  // Start values, for tests.
  void reset();
};
extern SceneQueueState sceneQueue;

// Runs a scene: the start status to the scene-status device when the execution check is on and
// the scene has no delay, then doScene_next. Keeps no reference to the scene; the caller keeps its
// comps alive (a listed scene under scenesList_mutex, or its own copy). Takes doscene_act_mutex,
// then Macro_op_mutex and inside it TheadList_mutex for each append.
void doScene(const Scene* scene);
// Queues the comps as timed commands counted from now, sounds the built-in siren at once, and
// raises the send flag.
void doScene_next(const Scene* scene);

}  // namespace app
