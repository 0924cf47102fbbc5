// All Switch command class: a node's Switch All mode, and Switch All On or Off to every node.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct RFDongle;

enum SwitchAllCommand : uint8_t {
  SWITCH_ALL_SET = 0x01,
  SWITCH_ALL_GET = 0x02,
  SWITCH_ALL_REPORT = 0x03,
  SWITCH_ALL_ON = 0x04,
  SWITCH_ALL_OFF = 0x05,
};

uint8_t SendZWaveSwitchAllSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveSwitchAllGet(int sendNow, uint16_t gid);
// Switch All On (on != 0) or Off to every node, sent through the module of gid.
uint8_t SendZWaveSwitchAllONOFF(int sendNow, RFDongle* module, uint16_t gid, int on);
