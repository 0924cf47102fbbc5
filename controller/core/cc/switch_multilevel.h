// Multilevel Switch command class: dimmers and curtain motors.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum SwitchMultilevelCommand : uint8_t {
  SWITCH_MULTILEVEL_SET = 0x01,
  SWITCH_MULTILEVEL_GET = 0x02,
  SWITCH_MULTILEVEL_REPORT = 0x03,
  SWITCH_MULTILEVEL_START_LEVEL_CHANGE = 0x04,
  SWITCH_MULTILEVEL_STOP_LEVEL_CHANGE = 0x05,
};

uint8_t SendZWaveSwitchMultilevelSet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelSwitchMultilevelSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveSwitchMultilevelStop(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveSwitchMultilevelGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelMutilevelGet(int sendNow, uint16_t gid, uint8_t ep);
