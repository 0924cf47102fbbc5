// Engine work that is not built yet: the home-security alarm. Each call here stands
// where that work plugs in and does what "nothing configured" would do, so the daemon runs and its
// callers keep their final shape.
#pragma once

#include <cstdint>
#include <string>

#include "app/records.h"

namespace app {

// Hands a device event to the home-security alarm. Not built yet: no alarm starts.
void homeSceneDetach(uint16_t gid, uint8_t chID, const GetDev_dev& device, const GetDev_channel& channel);

}  // namespace app
