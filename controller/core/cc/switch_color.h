// Color Switch command class. A channel keeps colour components 0 to 4 in its value area (16 bits
// each, from byte 4).
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct ChInfo;
class ValueUpdate;

enum SwitchColorCommand : uint8_t {
  SWITCH_COLOR_GET = 0x03,
  SWITCH_COLOR_REPORT = 0x04,
  SWITCH_COLOR_SET = 0x05,
};

uint8_t SendZWaveSwitchColorget(int sendNow, uint16_t gid, uint8_t componentId);
// Five (component id, value) pairs.
uint8_t SendZWaveSwitchColorset(int sendNow, uint16_t gid, const uint8_t idValuePairs[10]);

// Component k of a channel of the update's device; its status event once the update ends.
void SetSwitchColorComponent(ValueUpdate& update, ChInfo* ch, uint8_t component, uint8_t value);
uint16_t GetSwitchColorComponent(const ChInfo* ch, uint8_t component);
