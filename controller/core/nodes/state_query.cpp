// The state query of one device: its switch or basic value, sensor, thermostat and meter values,
// from the node itself or from each end point of a multi-channel device. Run by the job workers
// and the JSON commands; each Get blocks until the report or its time-out.
#include "cc/basic.h"
#include "cc/meter.h"
#include "cc/multi_channel.h"
#include "cc/sensor.h"
#include "cc/switch_binary.h"
#include "cc/thermostat.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "nodes/nodes.h"

namespace {

constexpr const char* kTag = "API_HANDLER";

// Sends `get` to end points 1 .. channels - 1; the first failure ends the query with its result.
uint8_t ToEveryEndPoint(int sendNow, uint16_t gid, int channels, const CmdInfo& get, const char* trace) {
  uint8_t res = ZWAVE_SEND_CMD_RESULT_OK;
  for (int ep = 1; ep < channels; ++ep) {
    if (trace) DRAVON_LOG(4, kTag, trace, channels, gid, ep);
    res = SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, static_cast<uint8_t>(ep), &get);
    if (res != ZWAVE_SEND_CMD_RESULT_OK) return res;
  }
  return res;
}

}  // namespace

int SendQueryDeviceBasicandMeter(RFDongle* m, uint16_t gid, int sendNow) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ChInfoPtr base = GetBaseChannel(dev);
  if (!base) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  auto has = [&](uint8_t cc) { return IsZWaveSupportCommandClass(base.get(), cc) != 0; };
  uint8_t res = ZWAVE_SEND_CMD_RESULT_OK;
  if (!has(COMMAND_CLASS_MULTI_CHANNEL)) {
    if (has(COMMAND_CLASS_SWITCH_MULTILEVEL) || has(COMMAND_CLASS_BASIC))
      res = SendZWaveBasicGet(1, gid);
    else if (has(COMMAND_CLASS_SWITCH_BINARY))
      res = SendZWaveSwitchBinaryGet(1, gid);
    if (has(COMMAND_CLASS_SENSOR_MULTILEVEL)) res = SendZWaveSensorMultilevelGet(1, gid);
    if (has(COMMAND_CLASS_THERMOSTAT_FAN_MODE)) res = SendZWaveThermostatFanModeGet(1, gid);
    if (has(COMMAND_CLASS_THERMOSTAT_SETPOINT))
      res = SendZWaveThermostatSetpointGet(1, gid, base->setpointType > 0 ? static_cast<uint8_t>(base->setpointType) : 1);
    if (has(COMMAND_CLASS_THERMOSTAT_MODE)) res = SendZWaveThermostatModeGet(1, gid);
    if (has(COMMAND_CLASS_METER)) res = SendZWaveMeterGet(1, gid, 2);
    return res;
  }
  const int channels = GetChannelCount(dev);
  CmdInfo get;
  const char* trace = nullptr;
  if (has(COMMAND_CLASS_SWITCH_MULTILEVEL) || has(COMMAND_CLASS_BASIC)) {
    FillBasicGet(&get, gid);
    trace = "@@@@@@@@@@@@@ mutichannel channelCount=%d, gid= %d , ch=%d\n";
  } else if (has(COMMAND_CLASS_SWITCH_BINARY)) {
    FillSwitchBinaryGet(&get, gid);
    trace = "############  mutichannel channelCount=%d, gid= %d , ch=%d\n";
  }
  if (trace) {
    res = ToEveryEndPoint(sendNow, gid, channels, get, trace);
    if (res != ZWAVE_SEND_CMD_RESULT_OK) return res;
  }
  if (dev->globalProductCode != 0x01010102 && has(COMMAND_CLASS_METER)) {
    FillMeterGet(&get, gid, 2);
    res = ToEveryEndPoint(sendNow, gid, channels, get, nullptr);
  }
  return res;
}
