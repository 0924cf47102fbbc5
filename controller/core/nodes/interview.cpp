// The interview of a node, run by the extra job worker: protocol and node information, S0 inclusion
// with the gateway as including controller, manufacturer and versions, configuration, end points,
// channel types, meters, wake-up, battery, association groups, thermostat and user-code data; it
// ends by announcing the device (event 1002) and saving the device database. The report handlers
// store the answers on the serial thread; each step reads what the earlier ones left. What the JSON
// views and the database writer read is written under the device's channel lock (ValueUpdate),
// never held across a request.
#include "nodes/nodes.h"

#include <chrono>
#include <initializer_list>

#include "cc/association.h"
#include "cc/battery.h"
#include "cc/configuration.h"
#include "cc/manufacturer.h"
#include "cc/meter.h"
#include "cc/multi_channel.h"
#include "cc/security.h"
#include "cc/status_change.h"
#include "cc/switch_all.h"
#include "cc/thermostat.h"
#include "cc/user_code.h"
#include "cc/version.h"
#include "cc/wake_up.h"
#include "controller.h"
#include "db/data_manager.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "lifecycle.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/channel_typing.h"
#include "model/device_model.h"
#include "model/event_codes.h"
#include "model/product_identity.h"

namespace {

constexpr int kSendNow = 1, kPark = 0;
constexpr int kVerifyChecks = 100;  // 100 ms apart: 10 s for the node's Network Key Verify
constexpr int kCapabilityPauseMs = 400;
constexpr uint32_t kSmartSwitch67 = 0x1010167, kSmartSwitch73 = 0x1010173;

bool In(uint32_t code, std::initializer_list<uint32_t> group) {
  for (uint32_t c : group)
    if (c == code) return true;
  return false;
}

bool IsTwoRelay(uint32_t code) { return code == kSmartSwitch67 || code == kSmartSwitch73; }

// A node has a class it lists plainly or among the classes it takes S0-encapsulated.
bool Has(const ChInfo* base, uint8_t cc) {
  return IsZWaveSupportCommandClass(base, cc) || IsZWaveSupportSecurityCommandClass(base, cc);
}

// The thermostat setpoint asked for: the one stored, or heating (1) when none is.
uint8_t SetpointType(const ChInfo* base) { return base->setpointType > 0 ? static_cast<uint8_t>(base->setpointType) : 1; }

// A sleeping node: everything waits in the parked list for its next Wake Up Notification.
void ParkSleepingNodeRequests(RFDongle* m, DevInfo* d, uint16_t gid) {
  if (m->securityConverted == 1) {
    DRAVON_LOG(2, TAG_CORE, "send GetSecuritySupport to waitQueue\n");
    SendZWaveGetSecuritySupportCommand(kPark, gid);
  }
  SendZWaveManufacturerGet(kPark, gid);
  SendZWaveWakeupIntervalGet(kPark, gid);
  d->battery = 0xFD;
  SendZWaveBatteryGet(kPark, gid);
  SendZWaveGetMaxGrouping(kPark, gid);
}

// S0 inclusion with the gateway as including controller: Scheme Get, Network Key Set under the
// inclusion key, then up to 10 s for the node's Network Key Verify.
void SecureInclusion(RFDongle* m, DevInfo* d, ChInfo* base, uint16_t gid) {
  const auto setSecure = [d, base](uint8_t secure) {
    ValueUpdate u(d);
    base->secure = secure;
  };
  if (SendZWaveGetSecurityScheme(kSendNow, gid) != ZWAVE_SEND_CMD_RESULT_OK) {
    setSecure(0);
    return;
  }
  setSecure(1);
  m->s0IncludeState = 1;
  m->s0IncludeNode = GetDeviceIDFromGID(gid);
  SendZWaveSetSecurityKey(kSendNow, m, gid);
  int ticks = 0;
  while (ticks < kVerifyChecks && m->s0IncludeState != 2) {
    DV_Sleep(100);
    ++ticks;
  }
  if (m->s0IncludeState == 2) {
    if (base->basicClass == 1 || base->basicClass == 2) SendZWaveSecuritySchemeInherit(kSendNow, gid);
    SendZWaveGetSecuritySupportCommand(kSendNow, gid);
    DRAVON_LOG(4, TAG_CORE, "Network verify tick count=%d\n", ticks);
    return;
  }
  DRAVON_LOG(4, TAG_CORE, "Network verify tick count=%d\n", kVerifyChecks);
  setSecure(0);
  DRAVON_LOG(4, TAG_CORE, "Timeout to wait network key verify.\n");
}

// Product-specific end-point probing: Multi Channel Capability Get of each end point, 400 ms apart,
// with the end point's S0 list (Binary and Multilevel Switch, Multi Channel) and secure flag set.
struct Probe {
  DevInfo* d;
  ChInfo* base;
  uint16_t gid;

  void Ask(uint8_t ep, bool secure, int funcType = -1) const {
    if (ChInfoPtr ch = GetChannelFromDevice(d, ep)) {
      ValueUpdate u(d);
      ch->securityCmdClassList[0] = COMMAND_CLASS_SWITCH_BINARY;
      ch->securityCmdClassList[1] = COMMAND_CLASS_SWITCH_MULTILEVEL;
      ch->securityCmdClassList[2] = COMMAND_CLASS_MULTI_CHANNEL;
      if (funcType >= 0) ch->functype = static_cast<uint8_t>(funcType);
      if (secure && base->secure == 1) ch->secure = 1;
    }
    DV_Sleep(kCapabilityPauseMs);
    SendZWaveMultiChannelGetCapability(kSendNow, gid, ep);
  }
  // End points 0, 1, 2 and, when the node reported three, 3; only 1 and 2 are made secure.
  void UpToThree(uint8_t reported, int funcType) const {
    ctl().capability.getcap_armed = 0;
    Ask(0, false);
    Ask(1, true, funcType);
    Ask(2, true, funcType);
    if (reported != 3) return;
    Ask(3, false, funcType);
    ctl().capability.getcap_armed = 1;
  }
};

void ProbeEndPoints(DevInfo* d, ChInfo* base, uint16_t gid) {
  const Probe probe{d, base, gid};
  const uint32_t code = d->globalProductCode;
  const auto setBase = [d, base](uint8_t funcType) {
    ValueUpdate u(d);
    base->functype = funcType;
  };
  if (IsTwoRelay(code)) {
    ctl().capability.Start_typechange = 10;
    setBase(28);
    ctl().capability.getcap_armed = 0;
    for (uint8_t ep = 0; ep <= 9; ++ep) probe.Ask(ep, true);
    ctl().capability.getcap_armed = 1;
    DV_Sleep(kCapabilityPauseMs);
  } else if (code == 0x1010112) {
    {
      ValueUpdate u(d);
      base->functype = 0;
      base->controlType = 0;
    }
    probe.UpToThree(ctl().interview.KVRDcount, -1);
  } else if (code == 0x101FF12 || code == 0x101FE12) {
    setBase(28);
    probe.UpToThree(ctl().interview.KVRDcount, 22);
  } else if (code == 0x1010113) {
    setBase(0);
    probe.UpToThree(ctl().interview.KVRBcount, -1);
  } else if (code == 0x101061A) {
    setBase(0);
    probe.UpToThree(ctl().interview.KVSBcount, -1);
  }
}

void InterviewThermostat(DevInfo* d, const ChInfo* base, uint16_t gid) {
  if (Has(base, COMMAND_CLASS_THERMOSTAT_FAN_MODE)) {
    CommonAddVirtualChannel(d, 32, GW_FUNC_THERMOSTAT_FAN);
    SendZWaveThermostatFanModeGet(kSendNow, gid);
  }
  if (Has(base, COMMAND_CLASS_THERMOSTAT_MODE)) {
    CommonAddVirtualChannel(d, 33, GW_FUNC_THERMOSTAT_MODE);
    SendZWaveThermostatModeGet(kSendNow, gid);
  }
  if (Has(base, COMMAND_CLASS_THERMOSTAT_SETPOINT)) {
    if (d->globalProductCode != 0x504) CommonAddVirtualChannel(d, 34, GW_FUNC_THERMOSTAT_TEMPERATURE);
    SendZWaveThermostatSetpointGet(kSendNow, gid, SetpointType(base));
    if (Has(base, COMMAND_CLASS_SENSOR_MULTILEVEL)) CommonAddVirtualChannel(d, 11, GW_FUNC_TEMPERATURE);
  }
}

void ProductConfiguration(const DevInfo* d, uint16_t gid) {
  if (d->manufacturerId == 0x010F && (d->productType == 0x0800 || d->productType == 0x0801) &&
      In(d->productId, {0x1001, 0x4001, 0x2001})) {
    SendZWaveConfigurationSet(kSendNow, gid, 42, 0, 300, 2);
    SendZWaveConfigurationGet(kSendNow, gid, 42);
    SendZWaveConfigurationSet(kSendNow, gid, 64, 0, 300, 2);
    SendZWaveConfigurationGet(kSendNow, gid, 64);
  } else if (d->manufacturerId == 0x5254 && (d->productId == 0x8490 || d->productType == 0x010A)) {
    SendZWaveConfigurationSet(kSendNow, gid, 30, 0, 1, 1);
    SendZWaveConfigurationGet(kSendNow, gid, 30);
  }
}

void InterviewAssociation(RFDongle* m, DevInfo* d, uint16_t gid) {
  ctl().inclusion.includegroupflag = 1;
  ctl().inclusion.includefalg2 = 1;
  SendZWaveGetMaxGrouping(kSendNow, gid);
  for (size_t i = 1; i < ctl().interview.Gdata.size(); ++i) ctl().interview.Gdata[i] = 0;
  SendQueryDeviceGroup(m, gid, kSendNow);
  DV_Sleep(1000);
  if (!IsTwoRelay(d->globalProductCode)) return;
  for (uint8_t i = 1; i <= 10; ++i) {
    if (ctl().interview.Gdata[i] == 1) {
      DRAVON_LOG(4, TAG_CORE, " 0.1  KVRT Add group1 success Gdata=%d , i=%d\n", 1, i);
      continue;
    }
    DRAVON_LOG(4, TAG_CORE, " 0  KVRT Add group1 fail Gdata=%d , i=%d\n", ctl().interview.Gdata[i].load(), i);
    if (d->versionInfo[4] == 14) SendZWaveChannelAssociationAdd(kSendNow, gid, i, 1, 1);
  }
}

}  // namespace

void ZWaveAddNewNodeProcess(RFDongle* m, uint16_t gid, int isEnableQueue) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  if (!m || !dev) {
    DRAVON_LOG(2, TAG_CORE, "leave %s device is NULL.\n", __func__);
    return;
  }
  DevInfo* d = dev.get();
  DRAVON_LOG(4, TAG_CORE, "AddnewNodeProcess start\n");
  SendZWaveNodeProtocolInfoCmd(m, gid);
  ChInfoPtr baseHold = GetBaseChannel(dev);
  int isSendToQueue = isEnableQueue ? 1 : 0;
  if (isEnableQueue && baseHold) isSendToQueue = IsChannelListen(baseHold.get()) ? 0 : 1;
  DRAVON_LOG(4, TAG_CORE, "device gid = %d, isSendToQueue = %d\n", gid, isSendToQueue);
  {
    ValueUpdate u(d);
    if (d->wakeupInterval == 0) d->wakeupInterval = 600;
  }
  DRAVON_LOG(4, TAG_CORE, "isEnableQueue = %d, isSendToQueue = %d\n", isEnableQueue, isSendToQueue);
  // A listening node's information comes back some time after the module took the request; its
  // classes decide what follows, so they are read only once it has come (or the module gave up).
  const NodeInfoAnswers::Mark asked = m->nodeInfoAnswers.Now();
  const bool nifSent = isEnableQueue && SendZWaveRequestNifCmd(gid, isSendToQueue) == ZWAVE_SEND_CMD_RESULT_OK;
  SendZWaveGetSucCmd(m);
  if (nifSent && !isSendToQueue &&
      !m->nodeInfoAnswers.WaitFor(GetDeviceIDFromGID(gid), asked,
                                  std::chrono::milliseconds(ctl().interview.nodeInfoWaitMs.load())))
    DRAVON_LOG(3, TAG_CORE, "no node information from gid %d, interview goes on\n", gid);

  if (isSendToQueue || !baseHold) {
    if (isSendToQueue) ParkSleepingNodeRequests(m, d, gid);
    DRAVON_LOG(4, TAG_CORE, "AddnewNodeProcess end\n");
    DataManagerSave(0);
    return;
  }
  ChInfo* base = baseHold.get();
  DRAVON_LOG(4, TAG_CORE, "ZWaveAddNewNodeProcess. dongle:%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
  if (base->secure == 0 && IsZWaveSupportCommandClass(base, COMMAND_CLASS_SECURITY) && m->isNosecure != 1) {
    SecureInclusion(m, d, base, gid);
  } else if (m->securityConverted == 1) {
    DV_Sleep(50);
    if (IsZWaveSupportCommandClass(base, COMMAND_CLASS_SECURITY)) SendZWaveGetSecuritySupportCommand(kSendNow, gid);
  }

  SendZWaveManufacturerGet(kSendNow, gid);
  if (IsZWaveSupportCommandClass(base, COMMAND_CLASS_VERSION)) SendZWaveVersionGet(kSendNow, gid);
  if (IsZWaveSupportCommandClass(base, COMMAND_CLASS_SWITCH_ALL)) SendZWaveSwitchAllGet(kSendNow, gid);
  if (Has(base, COMMAND_CLASS_CONFIGURATION) && !IsTwoRelay(d->globalProductCode)) ReadAllConfigurationFromDevice(m, d);
  QueryAllCCVersion(m, d);
  if (Has(base, COMMAND_CLASS_MULTI_CHANNEL)) SendZWaveMultiChannelGetEndPoint(kSendNow, gid);
  ProbeEndPoints(d, base, gid);
  {
    ValueUpdate u(d);
    base->multiChannelAssociation = Has(base, COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION) ? 1
                                    : Has(base, COMMAND_CLASS_MULTI_CHANNEL)           ? 2
                                                                                       : 0;
  }
  CreateVirtualChannel(d);
  if (!IsTwoRelay(d->globalProductCode)) SettingChannelFunctionType(d);
  if (Has(base, COMMAND_CLASS_METER)) {
    ctl().inclusion.meter_flag = 1;
    SendZWaveMeterGet(kSendNow, gid, 2);
  }
  UpdateDeviceDefaultAliasName(d);
  {
    ValueUpdate u(d);
    d->wakeupInterval = 600;
  }
  if (IsZWaveSupportCommandClass(base, COMMAND_CLASS_WAKE_UP)) {
    if (!m->issecondary) {
      const bool danfoss = d->manufacturerId == 0x0002 && d->productType == 0x0005;
      SendZWaveWakeupIntervalSet(kSendNow, gid, danfoss ? 300 : 21600);
    }
    SendZWaveWakeupIntervalGet(kSendNow, gid);
  }
  if (Has(base, COMMAND_CLASS_BATTERY)) {
    d->battery = 0xFD;
    SendZWaveBatteryGet(kSendNow, gid);
  } else {
    d->battery = 0xFF;
  }
  SetInitConfiguration(d);
  if (Has(base, COMMAND_CLASS_ASSOCIATION)) InterviewAssociation(m, d, gid);
  if (d->globalProductCode == 0x1010A6F) CommonAddVirtualChannel(d, 1, GW_FUNC_SMART_BUTTON);
  InterviewThermostat(d, base, gid);
  if (Has(base, COMMAND_CLASS_USER_CODE)) {
    SendZWaveusercodenumget(kSendNow, gid);
    if (!ctl().run.gTestMode) {
      DongleJob readOut;
      readOut.gid = gid;
      readOut.typeAndFlags = JOB_ZWAVE_USERCODE_GET_ALL | JOB_FLAG_SEND_NOW;
      uint32_t keep = 0;
      CommonProcessJob(m, &readOut, &keep);
    }
  }
  ProductConfiguration(d, gid);
  if (d->globalProductCode == kSmartSwitch73) {
    ValueUpdate u(d);
    for (uint8_t ep = 1; ep <= 9; ++ep) {
      ChInfoPtr ch = GetChannelFromDevice(d, ep);
      if (ch && ch->functype == GW_FUNC_MOTOR) ch->curtainLogic = 1;
    }
  }
  DongleAddResponseMsg(m, EVENT_DEVICE_ADDED, gid, 0, 0, nullptr);
  DRAVON_LOG(4, TAG_CORE, "AddnewNodeProcess end\n");
  DataManagerSave(0);
}

void ReadAllConfigurationFromDevice(RFDongle* m, DevInfo* d) {
  if (!m || !d) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle(%08X) or device(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
    return;
  }
  DRAVON_LOG(3, TAG_CORE, "ReadAllConfigurationFromDevice code:%08X\n", d->globalProductCode.load());
  for (uint32_t parameter : GetProductConfigParams(d->globalProductCode)) {
    DRAVON_LOG(3, TAG_CORE, "add cfg: %d\n", static_cast<int>(parameter));
    SendZWaveConfigurationGet(kSendNow, d->gid, static_cast<uint8_t>(parameter));
  }
}

void QueryAllCCVersion(RFDongle* m, DevInfo* d) {
  if (!m || !d) return;
  ChInfoPtr base = GetBaseChannel(d);
  if (!base) {
    DRAVON_LOG(6, TAG_CORE, "pChInfo is NULL\n");
    return;
  }
  const uint8_t* list = base->cmdClassList;
  for (size_t i = 0; i < sizeof base->cmdClassList && list[i]; ++i) SendZWaveGetCCVersion(kSendNow, d->gid, list[i]);
}
