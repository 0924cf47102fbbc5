// Battery command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum BatteryCommand : uint8_t { BATTERY_GET = 0x02, BATTERY_REPORT = 0x03 };

uint8_t SendZWaveBatteryGet(int sendNow, uint16_t gid);
