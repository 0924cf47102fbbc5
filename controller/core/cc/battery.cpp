// Battery command class: the sender, and the row of the report (its handler is still an outside
// call).
#include "cc/battery.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "outside.h"

uint8_t SendZWaveBatteryGet(int s, uint16_t gid) {
  return ccsend::ToNode(s, gid, {COMMAND_CLASS_BATTERY, BATTERY_GET});
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_BATTERY, BATTERY_REPORT, 3, [](const CcContext& c) { HZCC_BatteryReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList BatteryRows() { return RowsOf(kRows); }
