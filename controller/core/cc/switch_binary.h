// Binary Switch command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

enum SwitchBinaryCommand : uint8_t { SWITCH_BINARY_SET = 0x01, SWITCH_BINARY_GET = 0x02, SWITCH_BINARY_REPORT = 0x03 };

void FillSwitchBinaryGet(CmdInfo* cmd, uint16_t gid);
uint8_t SendZWaveSwitchBinarySet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelSwitchBinarySet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveSwitchBinaryGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelSwitchBinaryGet(int sendNow, uint16_t gid, uint8_t ep);
