// Color Switch command class: senders, the report of one component, and the components a channel
// keeps in its value area.
#include "cc/switch_color.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveSwitchColorget(int s, uint16_t gid, uint8_t componentId) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_COLOR, SWITCH_COLOR_GET, componentId});
}

uint8_t SendZWaveSwitchColorset(int s, uint16_t gid, const uint8_t idValuePairs[10]) {
  uint8_t bytes[13] = {COMMAND_CLASS_SWITCH_COLOR, SWITCH_COLOR_SET, 0x05};  // five components follow
  for (int i = 0; i < 10; ++i) bytes[3 + i] = idValuePairs[i];
  return ToNode(s, gid, bytes, sizeof bytes);
}

// Component k is the 16-bit little-endian value at bytes 4 + 2k and 5 + 2k of the value area.
void SetSwitchColorComponent(ValueUpdate& u, ChInfo* ch, uint8_t component, uint8_t value) {
  if (!ch) return;
  if (component < 5) {
    ch->valueArea[4 + 2 * component] = value;
    ch->valueArea[5 + 2 * component] = 0;
  }
  u.Raise(EVENT_STATUS_UPDATE, ch->chid);
}

uint16_t GetSwitchColorComponent(const ChInfo* ch, uint8_t component) {
  if (!ch || component >= 5) return 0;
  return static_cast<uint16_t>(ch->valueArea[4 + 2 * component] | (ch->valueArea[5 + 2 * component] << 8));
}

namespace {

void HZCC_SwitchColorReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchColorReport gid:%d, ch:%d, val:%d\n", ch->gid, ch->chid, rec->data[3]);
  ValueUpdate u(dev);
  SetSwitchColorComponent(u, ch, rec->data[2], rec->data[3]);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_SWITCH_COLOR, SWITCH_COLOR_REPORT, 4,
     [](const CcContext& c) { HZCC_SwitchColorReport(c.dev, c.ch, c.rec); }},
};

}  // namespace

CcRowList SwitchColorRows() { return RowsOf(kRows); }
