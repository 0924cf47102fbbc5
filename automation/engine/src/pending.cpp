// Stand-ins for engine work not built yet (see pending.h): each keeps its caller's contract and
// does what an empty configuration would.
#include "engine/pending.h"

#include <mutex>

#include "app/store.h"
#include "engine_log.h"

namespace app {

void homeSceneDetach(uint16_t, uint8_t, const GetDev_dev&, const GetDev_channel&) {}

}  // namespace app
