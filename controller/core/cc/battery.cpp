// Battery command class: the sender, and the report that keeps a device's battery level (serial
// thread).
#include "cc/battery.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

uint8_t SendZWaveBatteryGet(int s, uint16_t gid) {
  return ccsend::ToNode(s, gid, {COMMAND_CLASS_BATTERY, BATTERY_GET});
}

namespace {
constexpr uint8_t kLowBatteryWarning = 0xFF, kStoredLowBattery = 0xEE;
}  // namespace

void HZCC_BatteryReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t level = rec->data[2];
  const bool low = level == kLowBatteryWarning;
  dev->battery = low ? kStoredLowBattery : level;
  DongleAddResponseMsg(GetDongleFromGlobalDeviceID(dev->gid), low ? EVENT_LOW_BATTERY : EVENT_BATTERY_LEVEL, dev->gid,
                       0, 0, nullptr);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_BATTERY, BATTERY_REPORT, 3, [](const CcContext& c) { HZCC_BatteryReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList BatteryRows() { return RowsOf(kRows); }
