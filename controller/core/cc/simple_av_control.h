// Simple AV Control command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum SimpleAvControlCommand : uint8_t { SIMPLE_AV_CONTROL_SET = 0x01 };

uint8_t SendZWaveChannelSimpleAVset(int sendNow, uint16_t gid, uint8_t ep, uint16_t avCommand);
