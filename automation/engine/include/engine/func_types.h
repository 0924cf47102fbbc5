// The controller daemon's function types (GWFuncType) that the automation engine tells apart:
// what a channel is, as the "functype" of its "getdevice" reply.
#pragma once

#include <cstdint>

namespace app {

constexpr int64_t kFuncMeter = 22;
constexpr int64_t kFuncSwitch = 23;
constexpr int64_t kFuncThermostatFan = 32;
constexpr int64_t kFuncThermostatMode = 33;
constexpr int64_t kFuncThermostatTemp = 34;
constexpr int64_t kFuncAvControl = 35;
constexpr int64_t kFuncVirtualTimer = 46;  // the controller's virtual timer channel
constexpr int64_t kFuncCamera = 47;        // an IP camera channel

}  // namespace app
