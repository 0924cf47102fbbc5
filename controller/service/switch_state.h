// State of the device control commands that outlives one request: the colour levels last sent, and
// the scene-device counter that paces the smart switches' re-query. The per-gid actuation times
// the switch reports read are the core's (cc_handlers.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The colour level last set per component id 0 to 4.
extern std::array<std::atomic<uint8_t>, 5> Colorvalue;
// Set by "set_s_dev_num"; 3000 at start.
extern std::atomic<uint32_t> gSceneDeviceCounter;
