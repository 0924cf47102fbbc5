// Device control keywords: "switch" and its relatives, colour, AV, Switch All, door lock,
// thermostat, central-scene configuration and meter commands. Each calls the command-class senders
// and, where the device needs it, queues a delayed re-query on the module's quick job queue.
// Commands are sent with send-now 0, so a sleeping node gets them parked for its next wake-up.
#include <cstring>

#include "base/util.h"
#include "cc/basic.h"
#include "cc/central_scene.h"
#include "cc/door_lock.h"
#include "cc/meter.h"
#include "cc/simple_av_control.h"
#include "cc/status_change.h"
#include "cc/switch_all.h"
#include "cc/switch_binary.h"
#include "cc/switch_color.h"
#include "cc/switch_multilevel.h"
#include "cc/thermostat.h"
#include "controller.h"
#include "db/data_manager.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "service_state.h"

namespace {

constexpr int kPark = 0;  // send-now argument: park for a sleeping node
constexpr int kOk = EVENT_OK, kInvalidUid = EVENT_INVALID_UID, kTimeout = EVENT_TIMEOUT;

// The function types that decide how a channel is driven.
constexpr uint8_t kMeterSwitch = 22, kBinarySwitch = 23, kDimmer = 24, kSiren = 25, kCurtain = 26, kButton = 28,
                  kLight = 30, kDoorLock = 31, kColorLight = 41;

// The per-gid tables of the switch reports hold the uids below 512.
constexpr int32_t kGidTableSize = 512;
bool InGidTables(int32_t uid) { return uid >= 0 && uid < kGidTableSize; }

DevInfoPtr FindDevice(RFDongle* m, uint16_t gid) { return m ? GetDeviceFromDongle(m, gid) : nullptr; }

int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }

void ReplyVal(JsonRequest& req, json_int_t val) { json_object_set_new(req.replyControl, "val", json_integer(val)); }

void QueueQuickJob(RFDongle* m, uint8_t type, uint16_t gid, uint16_t delay, uint8_t channel) {
  QueueDongleJob(m, type, gid, JOB_QUEUE_QUICK, delay, JOB_FLAG_SEND_NOW, channel);
}

bool IsTwoRelaySwitch(uint32_t code) { return code == 0x01010167 || code == 0x01010173; }
bool IsSmartSwitch(uint32_t code, uint8_t subVersion) {
  return code == 0x01011112 || (code >= 0x01010112 && code <= 0x01010114 && subVersion >= 11);
}

// Devices of the module with gids 258 to 457 that are two-relay switches.
int CountTwoRelaySwitches(RFDongle* m) {
  int n = 0;
  for (const auto& d : GetDeviceList(m))
    if (d->gid >= 258 && d->gid <= 457 && IsTwoRelaySwitch(d->globalProductCode)) ++n;
  return n;
}

// Whether the channel lists class `cc`; the list is written under the device's channel lock.
bool Lists(DevInfo& d, const ChInfo* ch, uint8_t cc) {
  std::lock_guard<std::recursive_mutex> g(d.channelsLock);
  return IsZWaveSupportCommandClass(ch, cc) != 0;
}

// The value a channel returns to when switched on (the views read it under the channel lock).
void KeepOnValue(DevInfo& d, ChInfo* ch, uint8_t v) {
  std::lock_guard<std::recursive_mutex> g(d.channelsLock);
  ch->dimOnValue = v;
}

// Sets the base channel of `d` to `val` by its function type.
uint8_t SetBaseChannel(DevInfo& d, ChInfo* base, int32_t uid, uint16_t gid, int32_t val) {
  const uint8_t v = static_cast<uint8_t>(val);
  const uint32_t code = d.globalProductCode;
  if (!base) return SendZWaveBasicSet(kPark, gid, v);
  switch (ReadLocked(d, base->functype)) {
    case kDoorLock:
      return ReadLocked(d, base->controlType) == 23
                 ? SendZWaveBasicSet(kPark, gid, v)
                 : SendZWaveDoorLockOperationSet(kPark, static_cast<uint16_t>(uid), v);
    case kColorLight:
      return SendZWaveSwitchMultilevelSet(kPark, gid, v);
    case kSiren:
      if (val != 0) KeepOnValue(d, base, v);
      return SendZWaveBasicSet(kPark, gid, v);
    case kCurtain:
      if (val != 0) KeepOnValue(d, base, code == 0x00050005 ? 99 : v);
      if (val == 103) return SendZWaveSwitchMultilevelStop(kPark, gid, v);
      return SendZWaveSwitchMultilevelSet(
          kPark, gid, code == 0x00005211 || code == 0x00004211 ? static_cast<uint8_t>(99 - val) : v);
    case kMeterSwitch:
    case kBinarySwitch:
      if (val != 0) KeepOnValue(d, base, v);
      if (code == 0x01010B58 || code == 0x001A5352) return SendZWaveBasicSet(kPark, gid, v);
      if (code == 0x0101014D) {
        DRAVON_LOG(3, TAG_API, "1.temp_input=%d\n", val & 0x0F);
        return SendZWaveSwitchBinarySet(kPark, gid, (val & 0x0F) ? 255 : 0);
      }
      return SendZWaveSwitchBinarySet(kPark, gid, val != 0 ? 255 : 0);
    case kDimmer:
    case kLight:
      if (val != 0) KeepOnValue(d, base, v);
      return SendZWaveSwitchMultilevelSet(kPark, gid, v);
    default:
      return SendZWaveBasicSet(kPark, gid, v);
  }
}

// The delayed re-query after a base-channel set, for the products that need it.
void RequeryBase(RFDongle* m, DevInfo& d, const ChInfo* base, int32_t uid, uint16_t gid, int32_t val) {
  const uint32_t code = d.globalProductCode;
  const bool listed = code == 0 || code == 0x00005211 || code == 0x00004211 || IsTwoRelaySwitch(code) ||
                      code == 0x01FF0101 || code == 0x0101040A;
  const bool unchanged = (code == 0x01010104 || code == 0x01010115) && base && ReadLocked(d, base->basicValue) == val;
  if (!listed && !unchanged) return;
  uint16_t delay = 20;
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  const bool inTables = InGidTables(uid);
  if (base && ReadLocked(d, base->functype) == kDoorLock) {
    delay = 50;
  } else if (code == 0x00005211 || code == 0x00004211) {
    delay = 150;
  } else if (IsTwoRelaySwitch(code) && (val == 253 || val == 254)) {
    delay = 0;
    if (inTables) ctl().switches.nowtimeKVRT_253_254[uid] = now;
  } else if (IsTwoRelaySwitch(code) && (val == 251 || val == 252)) {
    delay = static_cast<uint16_t>(250 * CountTwoRelaySwitches(m) / 100);
    if (inTables) ctl().switches.nowtimeKVRT_251_252[uid] = now;
  }
  QueueQuickJob(m, JOB_ZWAVE_QUERY_BASIC, gid, delay, 0);
}

// Sets end point `chid` to `val` by that channel's function type, then re-queries where needed.
int SetEndPoint(RFDongle* m, DevInfo& d, uint16_t gid, uint8_t ep, int32_t val) {
  ChInfoPtr ch = GetChannelFromDevice(&d, ep);
  if (!ch) return kInvalidUid;
  const uint32_t code = d.globalProductCode;
  const uint8_t subVersion = ReadLocked(d, d.versionInfo[4]);
  const uint8_t functype = ReadLocked(d, ch->functype);
  const uint8_t v = static_cast<uint8_t>(val);
  uint8_t r;
  if (functype == kMeterSwitch || functype == kBinarySwitch) {
    r = IsSmartSwitch(code, subVersion) ? SendZWaveChannelBasicSet(kPark, gid, ep, val != 0 ? 201 : 200)
                                        : SendZWaveChannelSwitchBinarySet(kPark, gid, ep, val != 0 ? 255 : 0);
    DRAVON_LOG(3, TAG_API, "sendout switch binary set\n");
  } else if (functype == kDimmer || functype == kCurtain) {
    if (val != 0 && IsTwoRelaySwitch(code)) {
      {
        std::lock_guard<std::recursive_mutex> g(d.channelsLock);
        ch->dimOnValue = 99;
        if (val >= 131) ch->sensorValue = val - 130;
      }
      if (val >= 131) DataManagerSave(0);
    } else if (val != 0) {
      KeepOnValue(d, ch.get(), v);
    }
    const bool reversed = code == 0x01010173 && functype == kCurtain && val < 101;
    r = SendZWaveChannelBasicSet(kPark, gid, ep, reversed ? static_cast<uint8_t>(99 - val) : v);
  } else {
    r = SendZWaveChannelBasicSet(kPark, gid, ep, v);
    DRAVON_LOG(3, TAG_API, "sendout basic set\n");
  }
  uint8_t job = 0;
  if (IsSmartSwitch(code, subVersion) || (IsTwoRelaySwitch(code) && functype == kButton))
    job = JOB_ZWAVE_QUERY_CHANNEL_WATT;
  else if (code == 0 || code == 0x0003108B || code == 0x01FF0101)
    job = JOB_ZWAVE_QUERY_BASIC;
  if (job) {
    const uint16_t delay =
        IsSmartSwitch(code, subVersion) ? static_cast<uint16_t>(svc().control.gSceneDeviceCounter / 100) : 20;
    QueueQuickJob(m, job, gid, delay, ep);
    DRAVON_LOG(3, TAG_API, "set 2 second later query !!\n");
  }
  return SendAnswer(r);
}

}  // namespace

int cmdSwitch(JsonRequest& req) {
  const int32_t uid = req.uid, chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  const uint16_t gid = req.gid;
  RFDongle* m = req.module;
  DevInfoPtr d = FindDevice(m, uid == VirtualDeviceUid[kSwitchAllDevice] ? svc().views.gSwitchAllGid.load() : gid);
  if (!d) {
    DRAVON_LOG(6, TAG_API, "switch gid:%d, chid:%d, val:%d  return null\n", uid, chid, val);
    return kInvalidUid;
  }
  DongleAddResponseMsg(m, EVENT_SWITCH_COMMAND, gid, static_cast<uint8_t>(chid), 0, nullptr);
  ChInfoPtr base = GetBaseChannel(d);
  DRAVON_LOG(3, TAG_API, "switch gid:%d, chid:%d, val:%d\n", uid, chid, val);
  if (InGidTables(uid)) MarkDeviceExecuteStart(static_cast<uint16_t>(uid));

  if (chid == 0 && val == -1) {
    if (!base) return kTimeout;
    const uint8_t r = ReadLocked(*d, base->functype) == kDoorLock
                          ? SendZWaveDoorLockOperationGet(kPark, static_cast<uint16_t>(uid))
                          : SendZWaveBasicGet(kPark, gid);
    ReplyVal(req, ReadLocked(*d, base->basicValue));
    return SendAnswer(r);
  }
  if (chid == 0 && uid == VirtualDeviceUid[kSwitchAllDevice]) {
    svc().views.switch_all_val = val != 0 ? 1 : 0;
    const uint8_t r = SendZWaveSwitchAllONOFF(kPark, m, d->gid, val != 0);
    DongleAddResponseMsg(GetDongleByIDX(0), EVENT_STATUS_UPDATE, VirtualDeviceUid[kSwitchAllDevice], 0, 0, nullptr);
    return SendAnswer(r);
  }
  if (chid == 0) {
    const bool sunDevice = uid == VirtualDeviceUid[kSunsetDevice] || uid == VirtualDeviceUid[kSunriseDevice];
    const uint8_t r =
        sunDevice ? uint8_t{ZWAVE_SEND_CMD_RESULT_TIMEOUT} : SetBaseChannel(*d, base.get(), uid, gid, val);
    RequeryBase(m, *d, base.get(), uid, gid, val);
    return SendAnswer(r);
  }
  const uint8_t ep = static_cast<uint8_t>(chid);
  if (val == -1) {
    const uint8_t r = SendZWaveChannelBasicGet(kPark, gid, ep);
    if (ChInfoPtr ch = GetChannelFromDevice(d, ep)) ReplyVal(req, ReadLocked(*d, ch->basicValue));
    return SendAnswer(r);
  }
  return SetEndPoint(m, *d, gid, ep, val);
}

int cmdSwitch2(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  DRAVON_LOG(3, TAG_API, "switch2 gid:%d, chid:%d, val:%d\n", req.uid, chid, val);
  SendZWaveChannelBasicSet(kPark, req.gid, static_cast<uint8_t>(chid), static_cast<uint8_t>(val));
  return kOk;
}

// "val": [n, id1, level1, ...]; ids outside 0 to 4 are ignored. Pairs past the array's end would
// read as -1 and be ignored, so the walk stops there.
int cmdSwitchColorSet(JsonRequest& req) {
  const json_t* val = json_object_get(req.control, "val");
  const int32_t n = CommonGetJsonArray(val, 0, -1);
  for (int32_t i = 0; i < n && static_cast<size_t>(2 * i + 1) < json_array_size(val); ++i) {
    const int32_t id = CommonGetJsonArray(val, static_cast<size_t>(2 * i + 1), -1);
    const int32_t level = CommonGetJsonArray(val, static_cast<size_t>(2 * i + 2), -1);
    if (id >= 0 && id <= 4) svc().control.Colorvalue[id] = static_cast<uint8_t>(level);
  }
  uint8_t pairs[10];
  for (uint8_t id = 0; id < 5; ++id) {
    pairs[2 * id] = id;
    pairs[2 * id + 1] = svc().control.Colorvalue[id];
  }
  const uint8_t r = SendZWaveSwitchColorset(kPark, req.gid, pairs);
  for (uint8_t id = 0; id < 5; ++id)
    QueueQuickJob(req.module, static_cast<uint8_t>(JOB_ZWAVE_COLOR_GET + id), req.gid, static_cast<uint16_t>(2 * (id + 1)), 0);
  return SendAnswer(r);
}

int cmdSimpleAVcontrol(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  DRAVON_LOG(2, TAG_API, "Simple AV set gid:%d, chid:%d, val:%d\n", req.uid, chid, val);
  return SendAnswer(SendZWaveChannelSimpleAVset(kPark, req.gid, static_cast<uint8_t>(chid), static_cast<uint16_t>(val)));
}

int cmdAllSwitchOn(JsonRequest& req) {
  if (req.module) SendZWaveSwitchAllONOFF(kPark, req.module, req.gid, 1);
  return kOk;
}

int cmdAllSwitchOff(JsonRequest& req) {
  if (req.module) SendZWaveSwitchAllONOFF(kPark, req.module, req.gid, 0);
  return kOk;
}

int cmdAllSwitchSet(JsonRequest& req) {
  SendZWaveSwitchAllSet(kPark, req.gid, static_cast<uint8_t>(Arg(req, "val", -1)));
  SendZWaveSwitchAllGet(kPark, req.gid);
  return kOk;
}

int cmdAllSwitchGet(JsonRequest& req) {
  DevInfoPtr d = FindDevice(req.module, req.gid);
  if (!d) return kInvalidUid;
  SendZWaveSwitchAllGet(kPark, req.gid);
  ChInfoPtr base = GetBaseChannel(d);
  if (!base) return kTimeout;
  ReplyVal(req, ReadLocked(*d, base->switchAllMode));
  return kOk;
}

int cmdDoorLockOp(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  const uint16_t gid = req.gid;
  const uint8_t ep = static_cast<uint8_t>(chid);
  DRAVON_LOG(2, TAG_API, "DoorLockOp gid:%d, chid:%d, val:%d\n", req.uid, chid, val);
  DevInfoPtr d = FindDevice(req.module, gid);
  if (chid != 0) {
    if (val != -1) return SendAnswer(SendZWaveChannelDoorLockOperationSet(kPark, gid, ep, static_cast<uint8_t>(val)));
    const uint8_t r = SendZWaveChannelDoorLockOperationGet(kPark, gid, ep);
    if (ChInfoPtr ch = d ? GetChannelFromDevice(d, ep) : nullptr) ReplyVal(req, ReadLocked(*d, ch->basicValue));
    return SendAnswer(r);
  }
  if (val != -1) return SendAnswer(SendZWaveDoorLockOperationSet(kPark, gid, static_cast<uint8_t>(val)));
  ChInfoPtr base = d ? GetBaseChannel(d) : nullptr;
  if (!base) return kTimeout;
  const uint8_t r = SendZWaveDoorLockOperationGet(kPark, gid);
  ReplyVal(req, ReadLocked(*d, base->basicValue));
  return SendAnswer(r);
}

int cmdThermostatFan(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  const uint16_t gid = req.gid;
  const uint8_t ep = static_cast<uint8_t>(chid);
  if (val == -1) {
    if (!GetBaseChannel(FindDevice(req.module, gid))) return kTimeout;
    return SendAnswer(chid != 0 ? SendZWaveChannelThermostatFanModeGet(kPark, gid, ep)
                                : SendZWaveThermostatFanModeGet(kPark, gid));
  }
  const uint8_t mode = static_cast<uint8_t>(val);
  const uint8_t r = chid != 0 ? SendZWaveChannelThermostatFanModeSet(kPark, gid, ep, mode)
                              : SendZWaveThermostatFanModeSet(kPark, gid, mode);
  QueueQuickJob(req.module, JOB_ZWAVE_THERMOSTAT_FANMODE_GET, gid, 30, ep);
  return SendAnswer(r);
}

// A mode other than 0 is remembered as the setpoint type of later setpoint commands.
int cmdThermostatMode(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  const uint16_t gid = req.gid;
  const uint8_t ep = static_cast<uint8_t>(chid);
  DevInfoPtr d = FindDevice(req.module, gid);
  ChInfoPtr base = GetBaseChannel(d);
  if (val == -1) {
    if (!base) return kTimeout;
    return SendAnswer(chid != 0 ? SendZWaveChannelThermostatModeGet(kPark, gid, ep)
                                : SendZWaveThermostatModeGet(kPark, gid));
  }
  const uint8_t mode = static_cast<uint8_t>(val);
  if (chid != 0 && val == 0) return SendAnswer(SendZWaveChannelThermostatModeSet(kPark, gid, ep, 0));
  if (chid == 0 && !base) return kTimeout;
  if (base && Lists(*d, base.get(), COMMAND_CLASS_THERMOSTAT_SETPOINT))
    base->setpointType = static_cast<int8_t>(mode);
  const uint8_t r = chid != 0 ? SendZWaveChannelThermostatModeSet(kPark, gid, ep, mode)
                              : SendZWaveThermostatModeSet(kPark, gid, mode);
  QueueQuickJob(req.module, JOB_ZWAVE_THERMOSTAT_MODE_GET, gid, 30, ep);
  return SendAnswer(r);
}

int cmdThermostatTemp(JsonRequest& req) {
  const int32_t chid = Arg(req, "chid", 0), temp = Arg(req, "temp", -1), unit = Arg(req, "unit", -1);
  const uint16_t gid = req.gid;
  const uint8_t ep = static_cast<uint8_t>(chid);
  DevInfoPtr d = FindDevice(req.module, gid);
  ChInfoPtr base = GetBaseChannel(d);
  if (!base) return kTimeout;
  const uint8_t type = static_cast<uint8_t>(base->setpointType);
  if (temp == -1)
    return SendAnswer(chid != 0 ? SendZWaveChannelThermostatSetpointGet(kPark, gid, ep, type)
                                : SendZWaveThermostatSetpointGet(kPark, gid, type));
  uint8_t r;
  if (chid != 0) {
    r = SendZWaveChannelThermostatSetpointSet(kPark, gid, ep, type, static_cast<uint8_t>(unit), temp);
  } else if (ReadLocked(*d, d->manufacturerId) == 2 && ReadLocked(*d, d->productType) == 5 &&
             ReadLocked(*d, d->productId) == 4) {
    r = SendZWaveThermostatSetpointSet(kPark, gid, type, 0x40, static_cast<uint8_t>(unit), temp * 10);
  } else {
    r = SendZWaveThermostatSetpointSet(kPark, gid, type, 0x20, static_cast<uint8_t>(unit), temp);
  }
  QueueQuickJob(req.module, JOB_ZWAVE_THERMOSTAT_SETPOINT_GET, gid, 30, ep);
  return SendAnswer(r);
}

int cmdCentralSceneSlow(JsonRequest& req) {
  const int32_t val = Arg(req, "val", -1);
  DRAVON_LOG(2, TAG_API, "Central Scene configuration set V3 gid:%d,  val:%d\n", req.uid, val);
  return SendAnswer(SendZWavecentralSceneConfigurationsetV3(kPark, req.gid, static_cast<uint8_t>(val)));
}

int cmdCentralSceneSlowGet(JsonRequest& req) {
  DRAVON_LOG(2, TAG_API, "Central Scene configuration set V3 gid:%d\n", req.uid);
  return SendAnswer(SendZWavecentralSceneConfigurationgetV3(kPark, req.gid));
}

// Meter Get to end point 1 of a multi-channel meter, else of scale 2 (watt) sent even to a
// sleeping node; nothing without Meter support.
int cmdGetMeter(JsonRequest& req) {
  DevInfoPtr d = FindDevice(req.module, req.gid);
  ChInfoPtr base = GetBaseChannel(d);
  if (base && Lists(*d, base.get(), COMMAND_CLASS_METER)) {
    if (Lists(*d, base.get(), COMMAND_CLASS_MULTI_CHANNEL))
      SendZWaveChannelMeterGet(kPark, req.gid, 1);
    else
      SendZWaveMeterGet(1, req.gid, 2);
  }
  return kOk;
}
