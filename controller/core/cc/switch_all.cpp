// All Switch command class: senders (Switch All On also marks relay 1 of every smart switch that
// takes part as on), and the report of a node's Switch All mode.
#include "cc/switch_all.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/records.h"

using ccsend::ToNode;
using namespace switch_products;

uint8_t SendZWaveSwitchAllSet(int s, uint16_t gid, uint8_t mode) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_ALL, SWITCH_ALL_SET, mode});
}
uint8_t SendZWaveSwitchAllGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_ALL, SWITCH_ALL_GET});
}

// Switch All On turns relay 1 of every smart switch that takes part in Switch All on.
uint8_t SendZWaveSwitchAllONOFF(int s, RFDongle* module, uint16_t gid, int on) {
  auto& relay1 = ctl().switches.KVRDJ1;
  for (uint16_t g = kSwitchAllFirstGid; g <= kSwitchAllLastGid; ++g) {
    if (!on) {
      relay1[g] = 0;
      continue;
    }
    DevInfoPtr device = GetDeviceFromDongle(module, g);
    if (!device || device->globalProductCode != kSmartSwitchFE) continue;
    ChInfoPtr base = GetChannelFromDevice(device, 0);
    if (!base || ReadLocked(*device, base->switchAllMode) != 255) continue;
    relay1[g] = 1;
    DRAVON_LOG(4, ccsend::kTag, "switch all ON UID=%d \n", g);
  }
  CmdInfo cmd;
  ccsend::Fill(&cmd, gid, {COMMAND_CLASS_SWITCH_ALL, on ? SWITCH_ALL_ON : SWITCH_ALL_OFF});
  cmd.toAllNodes = true;
  return SendZWaveCmdAutoCheck(&cmd, s);
}

namespace {

void HZCC_SwitchAllReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t mode = rec->data[2];
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchAllReport gid:%d, ch:%d, val:%d\n", ch->gid, ch->chid, mode);
  ValueUpdate u(dev);
  ch->switchAllMode = mode < 5 ? static_cast<uint8_t>(mode + 16) : mode;
}

const CcRow kRows[] = {
    {COMMAND_CLASS_SWITCH_ALL, SWITCH_ALL_REPORT, 3, [](const CcContext& c) { HZCC_SwitchAllReport(c.dev, c.ch, c.rec); }},
};

}  // namespace

CcRowList SwitchAllRows() { return RowsOf(kRows); }
