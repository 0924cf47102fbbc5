// Basic command class: senders, and the handlers that turn what switches, remotes and sensors send
// or report as Basic into the channel's value and its event (four-gang and two-relay switches and
// curtain motors have their own reading); Hail asks the node for its Basic value.
#include "cc/basic.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;
using namespace switch_products;

void FillBasicGet(CmdInfo* cmd, uint16_t gid) { ccsend::Fill(cmd, gid, {COMMAND_CLASS_BASIC, BASIC_GET}); }

uint8_t SendZWaveBasicSet(int s, uint16_t gid, uint8_t value) {
  return ToNode(s, gid, {COMMAND_CLASS_BASIC, BASIC_SET, value});
}
uint8_t SendZWaveChannelBasicSet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_BASIC, BASIC_SET, value});
}

uint8_t SendZWaveBasicGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillBasicGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelBasicGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_BASIC, BASIC_GET});
}

uint8_t SendZWaveBasicReport(int s, uint16_t gid, uint8_t value) {
  DRAVON_LOG(4, ccsend::kTag, "3 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", gid, value);
  return ToNode(s, gid, {COMMAND_CLASS_BASIC, BASIC_REPORT, value});
}

namespace {

// Every existing end-point channel 1 to 9 of that function type gets the value.
void SetEndPointsOfType(ValueUpdate& u, uint8_t funcType, uint8_t value) {
  for (uint8_t k = 1; k <= 9; ++k) {
    ChInfoPtr ch = GetChannelFromDevice(u.dev(), k);
    if (ch && ch->functype == funcType) NotifyStatusChange(u, ch.get(), value);
  }
}

// Basic Report of a two-relay smart switch: end points mirror on the base channel; from end point 0
// the values 251 to 254 switch all relays, and 0, 99 and 100 are read against the JSON switch
// command's last all-on/off times.
void TwoRelayBasicReport(ValueUpdate& u, uint8_t e, uint8_t v) {
  DevInfo* dev = u.dev();
  if (IsEndPoint(e)) {
    SetBaseValue(u, EndPointSummary(e, v));
    ChInfoPtr ch = GetChannelFromDevice(dev, e);
    if (ch && dev->globalProductCode == kCurtainRelay && ch->functype == 26) {
      ch->sensorUnit = 3;
      NotifyStatusChange(u, ch.get(), static_cast<uint8_t>(99 - v));
    } else {
      NotifyStatusChange(u, ch.get(), v);
    }
    return;
  }
  if (e >= 10) {
    SetBaseValue(u, v);
    return;
  }
  if (v >= 251 && v <= 254) {
    SetBaseValue(u, v);
    for (uint8_t k = 1; k <= 9; ++k) {
      ChInfoPtr ch = GetChannelFromDevice(dev, k);
      if (!ch) continue;
      if ((ch->functype == 26 || ch->functype == 24) && (v == 253 || v == 254))
        NotifyStatusChange(u, ch.get(), v == 253 ? 99 : 0);
      if (ch->functype == 23 && (v == 251 || v == 252)) NotifyStatusChange(u, ch.get(), v == 251 ? 255 : 0);
    }
    return;
  }
  if (v != 0 && v != 99 && v != 100) return;
  const bool on = v != 0;
  const uint16_t gid = dev->gid;
  const int64_t now = WallSeconds();
  auto& switches = ctl().switches;
  const bool timed = gid < switches.nowtimeKVRT_251_252.size();
  const int64_t t1 = timed ? switches.nowtimeKVRT_251_252[gid].load() : 0;
  const int64_t t2 = timed ? switches.nowtimeKVRT_253_254[gid].load() : 0;
  if (now - t1 < 6) {
    SetBaseValue(u, on ? 251 : 252);
    SetEndPointsOfType(u, 23, on ? 255 : 0);
  } else if (now - t2 >= 6) {
    SetBaseValue(u, v);
    if (timed) switches.nowtimeKVRT_251_252[gid] = switches.nowtimeKVRT_253_254[gid] = 0;
  } else {
    SetBaseValue(u, on ? 253 : 254);
    SetEndPointsOfType(u, 26, on ? 100 : 0);
  }
}

void HZCC_BasicReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint32_t code = dev->globalProductCode;
  ValueUpdate u(dev);
  if (IsFourGang(code)) {
    if (e < 1 || e > 4) return;
    SetBaseValue(u, static_cast<uint8_t>(e * 10 + (v == 255 ? 1 : 0)));
    SetChannelValue(u, e, v);
    return;
  }
  if (IsTwoRelay(code)) {
    TwoRelayBasicReport(u, e, v);
    return;
  }
  if (IsCurtain(code)) {
    SetCurtainValue(u, ch, v);
    return;
  }
  switch (ch->functype) {
    case 24:
      ch->sensorUnit = 3;
      break;
    case 28:
      ch->sensorUnit = 0;
      ch->sensorValue = v;
      break;
    case 31:
      ch->sensorUnit = 0;
      ch->sensorValue = v == 0 ? 1 : 0;
      break;
    default:
      break;
  }
  NotifyStatusChange(u, ch, v);
}

void HZCC_BasicSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2];
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(4, TAG_CORE, "Basic Set pChInfo->functionType=%d  \n", ch->functype);
  if (IsFourGang(code) || code == kMotionSensor) return;
  DRAVON_LOG(4, TAG_CORE, "pChInfo->basicValue =%d pChInfo->gid=%d pChInfo->channelID=%d  \n", v, ch->gid, ch->chid);
  ValueUpdate u(dev);
  ch->basicValue = v;
  switch (ch->functype) {
    case 16:
      u.Raise(v ? EVENT_GPIO_ON : EVENT_GPIO_OFF, ch->chid);
      break;
    case 14:
      u.Raise(v ? EVENT_PIR_TRIGGER : EVENT_TRIGGER_OFF, ch->chid);
      break;
    case 13:
      u.Raise(v ? EVENT_DOOR_OPEN : EVENT_DOOR_CLOSE, ch->chid);
      break;
    case 20:
      u.Raise(v ? EVENT_FLOOD_TRIGGER : EVENT_TRIGGER_OFF, ch->chid);
      break;
    case 28:
    case 23:
    case 27: {
      if (ch->functype == 28 && code == kRemote) {
        ch->basicValue = v;
        ch->sensorValue = v;
        u.Raise(EVENT_STATUS_UPDATE, ch->chid);
        break;
      }
      if (IsFourGang(code) || IsTwoRelay(code) || code == kRemote) break;
      const uint8_t masked = ctl().switches.basicSetMask.exchange(255) & v;
      ch->basicValue = masked;
      if (ch->functype != 23) ch->sensorValue = masked;
      u.Raise(EVENT_STATUS_UPDATE, ch->chid);
      break;
    }
    default:
      break;
  }
}

// The answer goes out from the quick job worker: a send from this thread must not wait on it.
void HZCC_BasicGet(DevInfo* dev, ChInfo* ch, const CmdInfo*) {
  uint8_t value;
  {
    std::lock_guard<std::recursive_mutex> g(dev->channelsLock);  // the views may rewrite it
    value = ch->basicValue;
  }
  DRAVON_LOG(4, TAG_CORE, "1 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", dev->gid, value);
  CmdInfo report;
  FillZWaveCmdToApiInfo(&report, dev->gid, 3, {COMMAND_CLASS_BASIC, BASIC_REPORT, value});
  QueueCmdInfoJob(GetDongleByID(GetDongleIDFromGID(dev->gid)), &report);
  DRAVON_LOG(4, TAG_CORE, "2 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", dev->gid, value);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_BASIC, BASIC_SET, 3, [](const CcContext& c) { HZCC_BasicSet(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_BASIC, BASIC_GET, 2, [](const CcContext& c) { HZCC_BasicGet(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_BASIC, BASIC_REPORT, 3, [](const CcContext& c) { HZCC_BasicReport(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_HAIL, kAnyCommand, 2,
     [](const CcContext& c) { AskNodeLater(c.module, c.rec->gid, COMMAND_CLASS_BASIC, BASIC_GET); }},
};

}  // namespace

CcRowList BasicRows() { return RowsOf(kRows); }
