// Meter command class: senders, and the row of the report (its handler is still an outside call).
#include "cc/meter.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "link/send_engine.h"
#include "outside.h"

using ccsend::ToEndPoint;

void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_METER, METER_GET, static_cast<uint8_t>((scale & 7) << 3)});
}

uint8_t SendZWaveMeterGet(int s, uint16_t gid, uint8_t scale) {
  CmdInfo cmd;
  FillMeterGet(&cmd, gid, scale);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelMeterGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_METER, METER_GET});
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_METER, METER_REPORT, 4, [](const CcContext& c) { HZCC_MeterReport(c.dev, c.ch, c.rec); }},
};
}  // namespace

CcRowList MeterRows() { return RowsOf(kRows); }
