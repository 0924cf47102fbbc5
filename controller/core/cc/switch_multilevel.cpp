// Multilevel Switch command class: senders, and the Set and Report that become the channel's level
// (curtains inverted, two-relay switches mirrored on the base channel); a level change that a node
// starts or stops makes the gateway ask for the new level.
#include "cc/switch_multilevel.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "dravonlog.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;
using namespace switch_products;

uint8_t SendZWaveSwitchMultilevelSet(int s, uint16_t gid, uint8_t value) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_SET, value});
}
uint8_t SendZWaveChannelSwitchMultilevelSet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_SET, value});
}
uint8_t SendZWaveSwitchMultilevelStop(int s, uint16_t gid, uint8_t value) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_STOP_LEVEL_CHANGE, value});
}
uint8_t SendZWaveSwitchMultilevelGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_GET});
}
uint8_t SendZWaveChannelMutilevelGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_GET});
}

namespace {

void HZCC_SwitchMultiLevelSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  ValueUpdate u(dev);
  if (IsTwoRelay(dev->globalProductCode)) {
    if (!IsEndPoint(e)) return;
    SetBaseValue(u, EndPointSummary(e, v));
    SetChannelValue(u, e, v);
    return;
  }
  ch->sensorUnit = 3;
  NotifyStatusChange(u, ch, v);
}

void HZCC_SwitchMultiLevelReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchMultiLevelReport gid:%d, ch:%d, val:%d\n", dev->gid, ch->chid, v);
  ValueUpdate u(dev);
  if (IsTwoRelay(code)) {
    if (!IsEndPoint(e)) return;
    SetBaseValue(u, EndPointSummary(e, v));
    if (code == kTwoRelay67) SetChannelValue(u, e, v);
    return;
  }
  ch->sensorUnit = 3;
  if (IsCurtain(code))
    SetCurtainValue(u, ch, v);
  else
    NotifyStatusChange(u, ch, v);
}

void AskLevel(const CcContext& c) {
  AskNodeLater(c.module, c.rec->gid, COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_GET);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_SET, 3,
     [](const CcContext& c) { HZCC_SwitchMultiLevelSet(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_REPORT, 3,
     [](const CcContext& c) { HZCC_SwitchMultiLevelReport(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_START_LEVEL_CHANGE, 2, AskLevel},
    {COMMAND_CLASS_SWITCH_MULTILEVEL, SWITCH_MULTILEVEL_STOP_LEVEL_CHANGE, 2, AskLevel},
};

}  // namespace

CcRowList SwitchMultilevelRows() { return RowsOf(kRows); }
