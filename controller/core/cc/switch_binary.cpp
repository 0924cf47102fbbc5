// Binary Switch command class: senders, and the report that becomes the channel's value; two-relay
// switches mirror the relay on their base channel, and the smart switches keep their relay 1 for
// Switch All and the scene-status summary.
#include "cc/switch_binary.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;
using namespace switch_products;

void FillSwitchBinaryGet(CmdInfo* cmd, uint16_t gid) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_GET});
}

uint8_t SendZWaveSwitchBinarySet(int s, uint16_t gid, uint8_t value) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_SET, value});
}
uint8_t SendZWaveChannelSwitchBinarySet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_SET, value});
}

uint8_t SendZWaveSwitchBinaryGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillSwitchBinaryGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelSwitchBinaryGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_GET});
}

namespace {

void HZCC_SwitchBinaryReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint16_t gid = dev->gid;
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchBinaryReport gid:%d, ch:%d, val:%d\n", gid, ch->chid, v);
  ValueUpdate u(dev);
  if (IsTwoRelay(code)) {
    if (!IsEndPoint(e)) return;
    SetBaseValue(u, EndPointSummary(e, v));
    SetChannelValue(u, e, v);
    return;
  }
  if (code == kSmartSwitchFE || code == kSmartSwitchFF) {
    if (ch->chid != 1) return;
    NotifyStatusChange(u, ch, v);
    SetBaseValue(u, v == 255 ? 11 : 10);
    if (code == kSmartSwitchFF) return;
    auto& switches = ctl().switches;
    if (gid < switches.KVRDJ1.size()) switches.KVRDJ1[gid] = v;
    uint8_t anyOn = 0;
    for (uint16_t g = kSwitchAllFirstGid; g <= kSwitchAllLastGid; ++g) {
      if (switches.KVRDJ1[g] == 0) continue;
      DRAVON_LOG(4, TAG_CORE, "switch all uid=%d val=%d\n", g, switches.KVRDJ1[g].load());
      anyOn = 1;
    }
    switches.getkvrdJ2_flag = anyOn;
    switches.scene_number = anyOn ? 777 : 888;
    u.After([] { RaiseChannelEvent(kSceneStatusGid, EVENT_STATUS_UPDATE, 0); });
    return;
  }
  NotifyStatusChange(u, ch, v);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_REPORT, 3,
     [](const CcContext& c) {
       HZCC_SwitchBinaryReport(c.dev, c.ch, c.rec);
       DRAVON_LOG(3, TAG_CORE, "SWITCH_BINARY_REPORT gid:%d, ch:%d\n", c.rec->gid, c.ch->chid);
     }},
};

}  // namespace

CcRowList SwitchBinaryRows() { return RowsOf(kRows); }
