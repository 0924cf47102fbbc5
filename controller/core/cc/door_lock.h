// Door Lock command class, and Entry Control (the keypads beside locks).
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct ChInfo;
struct CmdInfo;
struct DevInfo;
class ValueUpdate;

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

// Handlers (serial thread): a channel of the device.
void HZCC_DoorLockOperationReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_DoorLockOperationSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_EntryControlNotification(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
// The lock's mode as its basic value, and event 4700 once the update ends.
void SetDoorLockValue(ValueUpdate& update, ChInfo* ch, uint8_t value);
