// Meter command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

enum MeterCommand : uint8_t { METER_GET = 0x01, METER_REPORT = 0x02, METER_SUPPORTED_GET = 0x03 };

// scale: 0 to 7, sent in bits 3-5.
void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale);
uint8_t SendZWaveMeterGet(int sendNow, uint16_t gid, uint8_t scale);
uint8_t SendZWaveChannelMeterGet(int sendNow, uint16_t gid, uint8_t ep);
