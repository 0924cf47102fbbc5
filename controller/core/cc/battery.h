// Battery command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;

enum BatteryCommand : uint8_t { BATTERY_GET = 0x02, BATTERY_REPORT = 0x03 };

uint8_t SendZWaveBatteryGet(int sendNow, uint16_t gid);
// Battery Report (serial thread): the device's level, 0xEE for a low-battery warning.
void HZCC_BatteryReport(DevInfo* dev, const CmdInfo* rec);
