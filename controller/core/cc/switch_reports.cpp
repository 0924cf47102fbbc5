// Switch, basic and scene reports: what switches, dimmers, curtain motors and scene controllers
// report (and the Basic and Multilevel Sets they send to the gateway) becomes the channel's value
// and a status event. NotifyStatusChange is the one place where a channel's value changes, its
// response time is measured and the status event is raised. Serial thread.
#include <initializer_list>

#include "cc/handlers.h"
#include "cc/senders.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

namespace {

constexpr uint16_t kTimedGids = 512;
constexpr int64_t kResponseWindowMs = 5000;
constexpr uint16_t kSceneStatusGid = 511;
constexpr uint16_t kSwitchAllFirstGid = 258, kSwitchAllLastGid = 405;
constexpr uint32_t kRemote = 0x001A4243, kButton = 0x01010939, kKeypad = 0x01010A6F, kMotionSensor = 0x0D012000;
constexpr uint32_t kSmartSwitchFE = 0x0101FE12, kSmartSwitchFF = 0x0101FF12, kCurtainRelay = 0x01010173;

bool In(uint32_t code, std::initializer_list<uint32_t> group) {
  for (uint32_t c : group)
    if (c == code) return true;
  return false;
}
bool IsTwoRelay(uint32_t c) { return In(c, {0x01010167, 0x01010173}); }
bool IsFourGang(uint32_t c) { return In(c, {0x00003141, 0x00005131, 0x00005121, 0x00005111}); }
bool IsCurtain(uint32_t c) { return In(c, {0x00005211, 0x00004211}); }
bool IsDimmer(uint32_t c) { return In(c, {0x01010531, 0x01010551, 0x01010560, 0x01010565}); }
bool IsSceneButton(uint32_t c) { return In(c, {0x00008510, 0x00000081, 0x00000082, 0x00010020, kMotionSensor}); }

uint32_t MonoMillis() { return static_cast<uint32_t>(MonoMicros() / 1000); }

void Raise(uint16_t gid, uint32_t code, uint8_t channel) {
  DongleAddResponseMsg(GetDongleByID(GetDongleIDFromGID(gid)), code, gid, channel, 0, nullptr);
}

DevInfoPtr DeviceOf(const ChInfo* ch) {
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(ch->gid));
  return m ? GetDeviceFromDongle(m, ch->gid) : nullptr;
}

// The base channel shows which relay of a two-relay switch changed: e x 10 + state.
uint8_t EndPointSummary(uint8_t e, uint8_t v) {
  const uint8_t s = v == 102 ? 2 : ((v >= 1 && v <= 99) || v == 101) ? 1 : 0;
  return static_cast<uint8_t>(e * 10 + s);
}

void Set(DevInfo* dev, uint8_t chid, uint8_t value) { NotifyStatusChange(GetChannelFromDevice(dev, chid).get(), value); }
void SetBase(DevInfo* dev, uint8_t value) { NotifyStatusChange(GetBaseChannel(dev).get(), value); }

// Every existing end-point channel 1 to 9 of that function type gets the value.
void SetEndPointsOfType(DevInfo* dev, uint8_t funcType, uint8_t value) {
  for (uint8_t k = 1; k <= 9; ++k) {
    ChInfoPtr ch = GetChannelFromDevice(dev, k);
    if (ch && ch->functype == funcType) NotifyStatusChange(ch.get(), value);
  }
}

bool IsEndPoint(uint8_t e) { return e >= 1 && e <= 9; }

// Basic Report of a two-relay smart switch: end points mirror on the base channel; from end point 0
// the values 251 to 254 switch all relays, and 0, 99 and 100 are read against the JSON switch
// command's last all-on/off times.
void TwoRelayBasicReport(DevInfo* dev, uint8_t e, uint8_t v) {
  if (IsEndPoint(e)) {
    SetBase(dev, EndPointSummary(e, v));
    ChInfoPtr ch = GetChannelFromDevice(dev, e);
    if (ch && dev->globalProductCode == kCurtainRelay && ch->functype == 26) {
      ch->sensorUnit = 3;
      NotifyStatusChange(ch.get(), static_cast<uint8_t>(99 - v));
    } else {
      NotifyStatusChange(ch.get(), v);
    }
    return;
  }
  if (e >= 10) {
    SetBase(dev, v);
    return;
  }
  if (v >= 251 && v <= 254) {
    SetBase(dev, v);
    for (uint8_t k = 1; k <= 9; ++k) {
      ChInfoPtr ch = GetChannelFromDevice(dev, k);
      if (!ch) continue;
      if ((ch->functype == 26 || ch->functype == 24) && (v == 253 || v == 254)) NotifyStatusChange(ch.get(), v == 253 ? 99 : 0);
      if (ch->functype == 23 && (v == 251 || v == 252)) NotifyStatusChange(ch.get(), v == 251 ? 255 : 0);
    }
    return;
  }
  if (v != 0 && v != 99 && v != 100) return;
  const bool on = v != 0;
  const uint16_t gid = dev->gid;
  const int64_t now = WallSeconds();
  const int64_t t1 = gid < kTimedGids ? ctl().switches.nowtimeKVRT_251_252[gid].load() : 0;
  const int64_t t2 = gid < kTimedGids ? ctl().switches.nowtimeKVRT_253_254[gid].load() : 0;
  if (now - t1 < 6) {
    SetBase(dev, on ? 251 : 252);
    SetEndPointsOfType(dev, 23, on ? 255 : 0);
  } else if (now - t2 >= 6) {
    SetBase(dev, v);
    if (gid < kTimedGids) ctl().switches.nowtimeKVRT_251_252[gid] = ctl().switches.nowtimeKVRT_253_254[gid] = 0;
  } else {
    SetBase(dev, on ? 253 : 254);
    SetEndPointsOfType(dev, 26, on ? 100 : 0);
  }
}

void CurtainValue(ChInfo* ch, uint16_t gid, uint8_t v) {
  ch->sensorUnit = 3;
  NotifyStatusChange(ch, static_cast<uint8_t>(99 - v));
  DRAVON_LOG(3, TAG_CORE, "HZCC_BasicReport gid:%d,  val:%d\n", gid, v);
}

}  // namespace

void MarkDeviceExecuteStart(uint16_t gid) {
  if (gid >= kTimedGids) return;
  ctl().switches.last_exe_tStart[gid] = MonoMillis();
  ctl().switches.exe_duration_flag[gid] = 1;
}

void NotifyStatusChange(ChInfo* ch, uint8_t value) {
  if (!ch) return;
  ch->basicValue = value;
  const uint16_t gid = ch->gid;
  if (gid < kTimedGids) {
    // Modulo 2^32 milliseconds: a send less than 24 days ago gives its true distance.
    const int64_t elapsed = static_cast<int32_t>(MonoMillis() - ctl().switches.last_exe_tStart[gid].load());
    DRAVON_LOG(4, TAG_CORE, " ******* gid =%d, diffTime= %d basic value=%d\n", gid, static_cast<int>(elapsed), value);
    if (elapsed < kResponseWindowMs && ctl().switches.exe_duration_flag[gid] == 1) {
      ctl().switches.exe_duration_flag[gid] = 0;
      ch->responseTime = static_cast<uint16_t>(elapsed);
      DRAVON_LOG(4, TAG_CORE, " ******* gid =%d, time_d= %d\n", gid, static_cast<int>(elapsed));
    }
  }
  if (ch->functype != 25 && ch->functype != 26 && value != 0) ch->dimOnValue = value;
  const DevInfoPtr dev = DeviceOf(ch);
  const uint32_t code = dev ? dev->globalProductCode : 0;
  const bool timed = ((IsDimmer(code) || IsTwoRelay(code)) && ch->functype != 28) ||
                     In(code, {0x01010104, 0x01010115, 0x0101014D});
  Raise(gid, timed ? 5102 : EVENT_STATUS_UPDATE, ch->chid);
}

void HZCC_BasicReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint32_t code = dev->globalProductCode;
  if (IsFourGang(code)) {
    if (e < 1 || e > 4) return;
    SetBase(dev, static_cast<uint8_t>(e * 10 + (v == 255 ? 1 : 0)));
    Set(dev, e, v);
    return;
  }
  if (IsTwoRelay(code)) {
    TwoRelayBasicReport(dev, e, v);
    return;
  }
  if (IsCurtain(code)) {
    CurtainValue(ch, rec->gid, v);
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
  NotifyStatusChange(ch, v);
}

void HZCC_BasicSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2];
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(4, TAG_CORE, "Basic Set pChInfo->functionType=%d  \n", ch->functype);
  if (IsFourGang(code) || code == kMotionSensor) return;
  DRAVON_LOG(4, TAG_CORE, "pChInfo->basicValue =%d pChInfo->gid=%d pChInfo->channelID=%d  \n", v, ch->gid, ch->chid);
  ch->basicValue = v;
  const uint16_t gid = ch->gid;
  switch (ch->functype) {
    case 16:
      Raise(gid, v ? EVENT_GPIO_ON : EVENT_GPIO_OFF, ch->chid);
      break;
    case 14:
      Raise(gid, v ? EVENT_PIR_TRIGGER : EVENT_TRIGGER_OFF, ch->chid);
      break;
    case 13:
      Raise(gid, v ? EVENT_DOOR_OPEN : EVENT_DOOR_CLOSE, ch->chid);
      break;
    case 20:
      Raise(gid, v ? EVENT_FLOOD_TRIGGER : EVENT_TRIGGER_OFF, ch->chid);
      break;
    case 28:
    case 23:
    case 27: {
      if (ch->functype == 28 && code == kRemote) {
        ch->basicValue = v;
        ch->sensorValue = v;
        Raise(gid, EVENT_STATUS_UPDATE, ch->chid);
        break;
      }
      if (IsFourGang(code) || IsTwoRelay(code) || code == kRemote) break;
      const uint8_t masked = ctl().switches.basicSetMask.exchange(255) & v;
      ch->basicValue = masked;
      if (ch->functype != 23) ch->sensorValue = masked;
      Raise(gid, EVENT_STATUS_UPDATE, ch->chid);
      break;
    }
    default:
      break;
  }
}

// The answer goes out from the quick job worker: a send from this thread must not wait on it.
void HZCC_BasicGet(DevInfo* dev, ChInfo* ch, const CmdInfo*) {
  DRAVON_LOG(4, TAG_CORE, "1 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", dev->gid, ch->basicValue);
  CmdInfo report;
  FillZWaveCmdToApiInfo(&report, dev->gid, 3, {0x20, 0x03, ch->basicValue});
  QueueCmdInfoJob(GetDongleByID(GetDongleIDFromGID(dev->gid)), &report);
  DRAVON_LOG(4, TAG_CORE, "2 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", dev->gid, ch->basicValue);
}

void HZCC_SwitchBinaryReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint16_t gid = dev->gid;
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchBinaryReport gid:%d, ch:%d, val:%d\n", gid, ch->chid, v);
  if (IsTwoRelay(code)) {
    if (!IsEndPoint(e)) return;
    SetBase(dev, EndPointSummary(e, v));
    Set(dev, e, v);
    return;
  }
  if (code == kSmartSwitchFE || code == kSmartSwitchFF) {
    if (ch->chid != 1) return;
    NotifyStatusChange(ch, v);
    SetBase(dev, v == 255 ? 11 : 10);
    if (code == kSmartSwitchFF) return;
    if (gid < ctl().switches.KVRDJ1.size()) ctl().switches.KVRDJ1[gid] = v;
    uint8_t anyOn = 0;
    for (uint16_t g = kSwitchAllFirstGid; g <= kSwitchAllLastGid; ++g) {
      if (ctl().switches.KVRDJ1[g] == 0) continue;
      DRAVON_LOG(4, TAG_CORE, "switch all uid=%d val=%d\n", g, ctl().switches.KVRDJ1[g].load());
      anyOn = 1;
    }
    ctl().switches.getkvrdJ2_flag = anyOn;
    ctl().switches.scene_number = anyOn ? 777 : 888;
    Raise(kSceneStatusGid, EVENT_STATUS_UPDATE, 0);
    return;
  }
  NotifyStatusChange(ch, v);
}

void HZCC_SwitchMultiLevelSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  if (IsTwoRelay(dev->globalProductCode)) {
    if (!IsEndPoint(e)) return;
    SetBase(dev, EndPointSummary(e, v));
    Set(dev, e, v);
    return;
  }
  ch->sensorUnit = 3;
  NotifyStatusChange(ch, v);
}

void HZCC_SwitchMultiLevelReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  const uint8_t v = rec->data[2], e = rec->endPoint;
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchMultiLevelReport gid:%d, ch:%d, val:%d\n", dev->gid, ch->chid, v);
  if (IsTwoRelay(code)) {
    if (!IsEndPoint(e)) return;
    SetBase(dev, EndPointSummary(e, v));
    if (code == 0x01010167) Set(dev, e, v);
    return;
  }
  ch->sensorUnit = 3;
  if (IsCurtain(code))
    CurtainValue(ch, dev->gid, v);
  else
    NotifyStatusChange(ch, v);
}

void HZCC_SwitchAllReport(ChInfo* ch, const CmdInfo* rec) {
  const uint8_t mode = rec->data[2];
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchAllReport gid:%d, ch:%d, val:%d\n", ch->gid, ch->chid, mode);
  ch->switchAllMode = mode < 5 ? static_cast<uint8_t>(mode + 16) : mode;
}

void HZCC_SwitchColorReport(ChInfo* ch, const CmdInfo* rec) {
  DRAVON_LOG(3, TAG_CORE, "HZCC_SwitchColorReport gid:%d, ch:%d, val:%d\n", ch->gid, ch->chid, rec->data[3]);
  SetSwitchColorComponent(ch, rec->data[2], rec->data[3]);
}

// Component k is the 16-bit little-endian value at bytes 4 + 2k and 5 + 2k of the value area.
void SetSwitchColorComponent(ChInfo* ch, uint8_t component, uint8_t value) {
  if (!ch) return;
  if (component < 5) {
    ch->valueArea[4 + 2 * component] = value;
    ch->valueArea[5 + 2 * component] = 0;
  }
  Raise(ch->gid, EVENT_STATUS_UPDATE, ch->chid);
}

uint16_t GetSwitchColorComponent(const ChInfo* ch, uint8_t component) {
  if (!ch || component >= 5) return 0;
  return static_cast<uint16_t>(ch->valueArea[4 + 2 * component] | (ch->valueArea[5 + 2 * component] << 8));
}

void HZCC_CentralSceneReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t value = static_cast<uint8_t>(rec->data[4] * 10 + (rec->data[3] & 7));
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(4, TAG_CORE, "1 CentralSceneReport %ld \n", static_cast<long>(code));
  if (IsSceneButton(code)) {
    DRAVON_LOG(4, TAG_CORE, "2 CentralSceneReport  \n");
    if (ChInfoPtr base = GetBaseChannel(dev)) base->basicValue = value;
    Raise(dev->gid, EVENT_STATUS_UPDATE, 0);
  } else if (code == kButton) {
    if (value == 13) {
      ctl().switches.basicSetMask = 0;
    } else if (value == 10) {
      ctl().switches.basicSetMask = 255;
    } else if (value == 14) {
      ctl().switches.basicSetMask = 103;
      if (ChInfoPtr base = GetBaseChannel(dev)) {
        base->basicValue = 103;
        Raise(dev->gid, EVENT_STATUS_UPDATE, base->chid);
      }
    }
  } else if (code == kKeypad) {
    DRAVON_LOG(4, TAG_CORE, "2 CentralSceneReport  \n");
    if (ChInfoPtr ch1 = GetChannelFromDevice(dev, 1)) {
      ch1->basicValue = value;
      ch1->sensorValue = value;
      Raise(dev->gid, EVENT_STATUS_UPDATE, 1);
    }
  }
}
