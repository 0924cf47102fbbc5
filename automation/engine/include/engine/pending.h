// Engine work that is not built yet: schedules and the home-security alarm. Each call here stands
// where that work plugs in and does what "nothing configured" would do, so the daemon runs and its
// callers keep their final shape.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"

namespace app {

// The schedule check, once a minute on the main thread. Not built yet.
void doSchedules();
// Non-zero when an enabled schedule naming the macro is inside its window now; the caller holds
// schedulesList_mutex. Not built yet: none is.
int checkMacroInSchedules(const RecordList<Schedule>& schedules, const Macro& macro);
// Hands a device event to the home-security alarm. Not built yet: no alarm starts.
void homeSceneDetach(uint16_t gid, uint8_t chID, const GetDev_dev& device, const GetDev_channel& channel);

}  // namespace app
