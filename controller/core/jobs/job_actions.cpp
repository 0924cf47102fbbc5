// What each job type does when its worker runs it: module queries, the interview, state and power
// queries, security answers, thermostat, colour and user-code reads, and the timer's deferred sends.
#include <cstdint>

#include "cc/basic.h"
#include "cc/door_lock.h"
#include "cc/meter.h"
#include "cc/multi_channel.h"
#include "cc/security.h"
#include "cc/simple_av_control.h"
#include "cc/switch_binary.h"
#include "cc/switch_color.h"
#include "cc/switch_multilevel.h"
#include "cc/thermostat.h"
#include "cc/user_code.h"
#include "cc/wake_up.h"
#include "controller.h"
#include "dravonlog.h"
#include "model/event_codes.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/records.h"
#include "nodes/nodes.h"

void ClearQueryWattMark(uint16_t gid);

namespace {

bool Has(const ChInfo* ch, uint8_t cc) { return IsZWaveSupportCommandClass(ch, cc); }

// Sends `inner` to each end point in turn; false when a send did not return 1 and `stopEarly`.
bool ToEndPoints(int sendNow, uint16_t gid, const CmdInfo& inner, std::initializer_list<int> eps, bool stopEarly) {
  bool ok = true;
  for (int ep : eps) {
    if (SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, static_cast<uint8_t>(ep), &inner) == ZWAVE_SEND_CMD_RESULT_OK)
      continue;
    ok = false;
    if (stopEarly) break;
  }
  return ok;
}

std::initializer_list<int> SelectorEndPoints(int s) {
  static const std::initializer_list<int> one = {1, 3}, two = {2, 3}, three = {1, 2, 3}, none = {};
  return s == 1 ? one : s == 2 ? two : s == 3 ? three : none;
}

void StateQuery(RFDongle* m, uint16_t gid, uint8_t channel) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  if (!dev) return;
  ChInfoPtr base = GetBaseChannel(dev);
  const int ft = base ? base->functype : -1;
  const bool dimmer = ft == 24 || ft == 30 || ft == 41, binary = ft == 22 || ft == 23;
  if (channel == 0) {
    if (ft == 31) SendZWaveDoorLockOperationGet(0, gid);
    else if (dimmer) SendZWaveSwitchMultilevelGet(0, gid);
    else if (binary || dev->globalProductCode == 0x3108B) SendZWaveSwitchBinaryGet(0, gid);
    else SendZWaveBasicGet(0, gid);
    return;
  }
  if (dev->globalProductCode == 0x3108B || binary) SendZWaveChannelSwitchBinaryGet(0, gid, channel);
  else if (dimmer) SendZWaveChannelMutilevelGet(0, gid, channel);
  else SendZWaveChannelBasicGet(0, gid, channel);
}

void StateAndPowerQuery(RFDongle* m, uint16_t gid, int s, int sendNow) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ChInfoPtr base = GetBaseChannel(dev);
  if (!base || base->functype == 24) return;
  const int channels = GetChannelCount(dev);
  const bool binary = Has(base.get(), COMMAND_CLASS_SWITCH_BINARY), meter = Has(base.get(), COMMAND_CLASS_METER);
  if (!Has(base.get(), COMMAND_CLASS_MULTI_CHANNEL) || s == 0) {
    if (binary) SendZWaveSwitchBinaryGet(1, gid);
    else SendZWaveBasicGet(1, gid);
    if (meter) SendZWaveMeterGet(1, gid, 2);
    return;
  }
  const uint32_t code = dev->globalProductCode;
  CmdInfo get;
  if (binary)
    FillZWaveCmdToApiInfo(&get, gid, 2, {COMMAND_CLASS_SWITCH_BINARY, SWITCH_BINARY_GET});
  else
    FillZWaveCmdToApiInfo(&get, gid, 2, {COMMAND_CLASS_BASIC, BASIC_GET});
  if (code == 0x1010167 || code == 0x1010173) {
    FillZWaveCmdToApiInfo(&get, gid, 2, {COMMAND_CLASS_BASIC, BASIC_GET});
    if (base->functype == 28 && !ToEndPoints(sendNow, gid, get, {0}, true)) return;
  } else if (code == 0x1010112 || code == 0x1010113 || code == 0x1010114) {
    if (!ToEndPoints(sendNow, gid, get, SelectorEndPoints(s), false)) return;
  } else {
    for (int ep = 1; ep < channels; ++ep)
      if (SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, static_cast<uint8_t>(ep), &get) != ZWAVE_SEND_CMD_RESULT_OK)
        return;
  }
  if (code == 0x1010102 || code == 0x1010113 || !meter) return;
  CmdInfo meterGet;
  FillZWaveCmdToApiInfo(&meterGet, gid, 3, {COMMAND_CLASS_METER, METER_GET, 2 << 3});
  ToEndPoints(sendNow, gid, meterGet, SelectorEndPoints(s), false);
}

void UserCodeReadOut(RFDongle* m, uint16_t gid, int sendNow) {
  ChInfoPtr base = GetBaseChannel(GetDeviceFromDongle(m, gid));
  if (!base || base->sensorType != 4) return;
  int users = base->valueArea[0];
  if (users > 30) users = 30;
  ctl().usercode.gUserCodeReadOut = 1;
  for (int id = 1; id <= users; ++id)
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (SendZWaveusercodeget(sendNow, gid, static_cast<uint8_t>(id)) == ZWAVE_SEND_CMD_RESULT_OK) break;
      DV_Sleep(50);
    }
  ctl().usercode.gUserCodeReadOut = 0;
}

void Thermostat(uint8_t type, RFDongle* m, const DongleJob* job) {
  const uint16_t gid = job->gid;
  const uint8_t ep = job->channel;
  if (type == JOB_ZWAVE_THERMOSTAT_FANMODE_GET) {
    ep ? SendZWaveChannelThermostatFanModeGet(0, gid, ep) : SendZWaveThermostatFanModeGet(0, gid);
  } else if (type == JOB_ZWAVE_THERMOSTAT_MODE_GET) {
    ep ? SendZWaveChannelThermostatModeGet(0, gid, ep) : SendZWaveThermostatModeGet(0, gid);
  } else {
    ChInfoPtr base = GetBaseChannel(GetDeviceFromDongle(m, gid));
    if (!base) return;
    const auto sp = static_cast<uint8_t>(base->setpointType);
    ep ? SendZWaveChannelThermostatSetpointGet(0, gid, ep, sp) : SendZWaveThermostatSetpointGet(0, gid, sp);
  }
}

}  // namespace

void CommonProcessJob(RFDongle* m, DongleJob* job, uint32_t* keep) {
  *keep = 0;
  if (!m || !job) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle(%08X) or msgObj(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(job)));
    return;
  }
  const uint8_t type = job->typeAndFlags & 0xFF;
  const int sendNow = (job->typeAndFlags & JOB_FLAG_SEND_NOW) ? 1 : 0;
  const uint16_t gid = job->gid;
  switch (type) {
    case JOB_ZWAVE_QUERY_CONTROLLER:
      m->networkState = 1;
      SendZWaveGetControllerCapability(m);
      SendZWaveHomeIDCmd(m);
      SendZWaveGetSucCmd(m);
      SendZWaveModuleVerCmd(m);
      break;
    case JOB_ZWAVE_ADD_NODE:
      if (m->securityProcessing) {
        DRAVON_LOG(2, TAG_CORE, "JOB_ZWAVE_ADD_NODE security is processing wait 3 seconds try again.\n");
        job->delayTick = 30;
        *keep = 1;
        break;
      }
      ZWaveAddNewNodeProcess(m, gid, (job->typeAndFlags & JOB_FLAG_ENABLE_QUEUE) ? 1 : 0);
      break;
    case JOB_ZWAVE_INIT_MODULE:
      InitZWaveDongle(m);
      break;
    case JOB_ZWAVE_QUERY_WATT:
      ClearQueryWattMark(gid);
      StateAndPowerQuery(m, gid, 0, 1);
      break;
    case JOB_ZWAVE_QUERY_CHANNEL_WATT:
      ClearQueryWattMark(gid);
      StateAndPowerQuery(m, gid, job->channel, sendNow);
      break;
    case JOB_ZWAVE_QUERY_GROUPS:
      SendQueryDeviceGroup(m, gid, sendNow);
      break;
    case JOB_ZWAVE_GROUP_ADD_NODE:
      if (job->command.size() >= 2) SendDeviceGroupAddNode(m, gid, job->command[0], job->command[1], sendNow);
      break;
    case JOB_ZWAVE_QUERY_BASIC:
      StateQuery(m, gid, job->channel);
      break;
    case JOB_ZWAVE_MULTICHANNEL_CAPABILITY:
      SendZWaveMultiChannelGetCapability(sendNow, gid, job->channel);
      break;
    case JOB_ZWAVE_REPORT_SECURITY_SCEME:
      if (m->networkState != 9) {
        DRAVON_LOG(2, TAG_CORE, "JOB_ZWAVE_REPORT_SECURITY_SCEME wait network update finish.\n");
        job->delayTick = 10;
        *keep = 1;
        break;
      }
      if (SendZWaveSecuritySchemeReport(sendNow, gid) == ZWAVE_SEND_CMD_RESULT_OK)
        S0SchemeGetAnswered(m, GetDeviceIDFromGID(gid));
      break;
    case JOB_ZWAVE_SECURITY_KEY_VERIFY:
      SendZWaveSecurityKeyVerify(sendNow, gid);
      break;
    case JOB_ZWAVE_SECURITY_SUPPORT_REPORT:
      SendZWaveSecuritySupportCmdReport(sendNow, gid);
      break;
    case JOB_ZWAVE_SEND_CMD_RETRY:
      if (job->cmd) SendZWaveCmdInstantlyWithRetry(job->cmd.get(), 1);
      break;
    case JOB_ZWAVE_POWERLEVEL_GET:
      SendPowerlevelGetAPI(m);
      break;
    case JOB_ZWAVE_THERMOSTAT_FANMODE_GET:
    case JOB_ZWAVE_THERMOSTAT_MODE_GET:
    case JOB_ZWAVE_THERMOSTAT_SETPOINT_GET:
      Thermostat(type, m, job);
      break;
    case 20: case 21: case 22: case 23: case 24:
      if (job->channel == 0) SendZWaveSwitchColorget(0, gid, static_cast<uint8_t>(type - JOB_ZWAVE_COLOR_GET));
      break;
    case JOB_ZWAVE_USERCODE_GET_ALL:
      UserCodeReadOut(m, gid, sendNow);
      break;
    case JOB_ZWAVE_SIMPLE_AV_ALARM:
      if (!job->command.empty()) RunSimpleAvAlarmJob(m, job->command[0]);
      break;
    case JOB_SYSTEM_M0_VERSION:
      if (RFDongle* sys = gpSystemDongle) SendGetSystemM0Version(sys);
      break;
    case JOB_TIMER_CAPABILITY_REQUERY:
      for (uint8_t ep = 1; ep <= 9; ++ep) SendZWaveMultiChannelGetCapability(1, gid, ep);
      ctl().capability.getcap_armed = 1;
      ctl().capability.getcapreportflag = 0;
      DongleAddResponseMsg(m, EVENT_DEVICE_ADDED, gid, 0, 0, nullptr);
      break;
    case JOB_TIMER_POLL_DEVICE:
      if (DevInfoPtr dev = GetDeviceFromDongle(m, gid)) {
        if (dev->battery == 0xFF)
          SendQueryDeviceBasicandMeter(m, gid, 0);
        else
          SendZWaveWakeupIntervalSet(1, gid, 21600);
      }
      break;
    case JOB_TIMER_POLL_DONE:
      DongleAddResponseMsg(m, EVENT_OK, 0x100, 0, 0, nullptr);
      break;
    case JOB_TIMER_STOP_INCLUSION:
      SendZWaveBindDeviceCmd(m, 5);
      break;
    case JOB_TIMER_NETWORK_UPDATE:
      JobZWaveNetworkUpdate();
      break;
    default:
      break;
  }
}
