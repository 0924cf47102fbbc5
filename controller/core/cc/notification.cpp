// Notification command class: the sender, and the rows of its reports (the handlers are still
// outside calls).
#include "cc/notification.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "outside.h"

uint8_t SendZWaveNotificationSupportedGet(int s, uint16_t gid) {
  return ccsend::ToNode(s, gid, {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_SUPPORTED_GET});
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_REPORT, 4,
     [](const CcContext& c) { HZCC_NotificationReport(c.dev, c.rec); }},
    {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_SUPPORTED_REPORT, 2,
     [](const CcContext& c) { HZCC_NotificationSupportReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList NotificationRows() { return RowsOf(kRows); }
