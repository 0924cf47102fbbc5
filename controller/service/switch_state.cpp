// Device control state kept between requests.
#include "switch_state.h"

std::array<std::atomic<uint8_t>, 5> Colorvalue{};
std::atomic<uint32_t> gSceneDeviceCounter{3000};
