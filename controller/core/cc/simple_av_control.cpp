// Simple AV Control command class: the sender (each command with the next sequence number), and the
// row of what a node sends (its handler is still an outside call).
#include "cc/simple_av_control.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "controller.h"
#include "outside.h"

uint8_t SendZWaveChannelSimpleAVset(int s, uint16_t gid, uint8_t ep, uint16_t avCommand) {
  const uint8_t seq = ++ctl().sequences.seqnum;
  // Sequence number, key attributes 0, two reserved bytes, then the AV command (most significant first).
  return ccsend::ToEndPoint(s, gid, ep,
                            {COMMAND_CLASS_SIMPLE_AV_CONTROL, SIMPLE_AV_CONTROL_SET, seq, 0x00, 0x00, 0x00,
                             static_cast<uint8_t>(avCommand >> 8), static_cast<uint8_t>(avCommand)});
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_SIMPLE_AV_CONTROL, SIMPLE_AV_CONTROL_SET, 2,
     [](const CcContext& c) { HZCC_SimpleAVControl(c.dev, c.rec); }},
};
}  // namespace

CcRowList SimpleAvControlRows() { return RowsOf(kRows); }
