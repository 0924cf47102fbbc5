// Door Lock command class, and Entry Control (the keypads beside locks).
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum DoorLockCommand : uint8_t {
  DOOR_LOCK_OPERATION_SET = 0x01,
  DOOR_LOCK_OPERATION_GET = 0x02,
  DOOR_LOCK_OPERATION_REPORT = 0x03,
  DOOR_LOCK_CONFIGURATION_SET = 0x04,
  DOOR_LOCK_CONFIGURATION_GET = 0x05,
  DOOR_LOCK_CONFIGURATION_REPORT = 0x06,
};
enum EntryControlCommand : uint8_t { ENTRY_CONTROL_NOTIFICATION = 0x01 };

uint8_t SendZWaveDoorLockOperationSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveChannelDoorLockOperationSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t mode);
uint8_t SendZWaveDoorLockOperationGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelDoorLockOperationGet(int sendNow, uint16_t gid, uint8_t ep);
