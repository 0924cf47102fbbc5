// Notification command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;

enum NotificationCommand : uint8_t {
  NOTIFICATION_GET = 0x04,
  NOTIFICATION_REPORT = 0x05,
  NOTIFICATION_SUPPORTED_GET = 0x07,
  NOTIFICATION_SUPPORTED_REPORT = 0x08,
};

uint8_t SendZWaveNotificationSupportedGet(int sendNow, uint16_t gid);

// Report handlers (serial thread).
void HZCC_NotificationSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_NotificationReport(DevInfo* dev, const CmdInfo* rec);
