// Wake Up command class: senders, the interval report (where and how often the device wakes up),
// and the notification of a sleeping node that wakes the wake-up queue for it. Serial thread.
#include "cc/wake_up.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "link/receive_dispatch.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveWakeupIntervalSet(int s, uint16_t gid, uint32_t seconds) {
  RFDongle* module = GetDongleFromGlobalDeviceID(gid);
  const uint8_t own = module ? module->nodeid.load() : 0;
  return ToNode(s, gid,
                {COMMAND_CLASS_WAKE_UP, WAKE_UP_INTERVAL_SET, static_cast<uint8_t>(seconds >> 16),
                 static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds), own});
}

uint8_t SendZWaveWakeupIntervalGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_WAKE_UP, WAKE_UP_INTERVAL_GET});
}
uint8_t SendZWaveWakeupNoMoreInfo(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_WAKE_UP, WAKE_UP_NO_MORE_INFORMATION});
}

void HZCC_WakeUpIntervalReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t* d = rec->data;
  ValueUpdate u(dev);
  dev->wakeupDestGid = GetGlobalDeviceID(GetDongleIDFromGID(dev->gid), d[5]);
  dev->wakeupInterval = static_cast<int32_t>(d[2] << 16 | d[3] << 8 | d[4]);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_WAKE_UP, WAKE_UP_INTERVAL_REPORT, 6,
     [](const CcContext& c) { HZCC_WakeUpIntervalReport(c.dev, c.rec); }},
    {COMMAND_CLASS_WAKE_UP, WAKE_UP_NOTIFICATION, 2,
     [](const CcContext& c) {
       DRAVON_LOG(2, TAG_CORE, "received wakeup gid=%d\n", c.rec->gid);
       if (!IsChannelListenOrFlirs(c.ch)) SetWakeupFlag(c.module, c.rec->gid, 1, 1);
     }},
};
}  // namespace

CcRowList WakeUpRows() { return RowsOf(kRows); }
