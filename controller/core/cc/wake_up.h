// Wake Up command class: sleeping nodes.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;

enum WakeUpCommand : uint8_t {
  WAKE_UP_INTERVAL_SET = 0x04,
  WAKE_UP_INTERVAL_GET = 0x05,
  WAKE_UP_INTERVAL_REPORT = 0x06,
  WAKE_UP_NOTIFICATION = 0x07,
  WAKE_UP_NO_MORE_INFORMATION = 0x08,
  WAKE_UP_INTERVAL_CAPABILITIES_GET = 0x09,
};

// The node is told to send its Wake Up Notification to the module's own node.
uint8_t SendZWaveWakeupIntervalSet(int sendNow, uint16_t gid, uint32_t seconds);
uint8_t SendZWaveWakeupIntervalGet(int sendNow, uint16_t gid);
uint8_t SendZWaveWakeupNoMoreInfo(int sendNow, uint16_t gid);
// Wake Up Interval Report (serial thread): the device's interval and wake-up destination.
void HZCC_WakeUpIntervalReport(DevInfo* dev, const CmdInfo* rec);
