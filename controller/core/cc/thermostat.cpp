// Thermostat Mode, Thermostat Setpoint and Thermostat Fan Mode command classes: senders, and the
// reports that keep a thermostat's fan mode, mode and setpoint in its channels 32, 33 and 34
// (serial thread).
#include "cc/thermostat.h"

#include "cc/cc.h"
#include "cc/measured_value.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/gw_types.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

namespace {

constexpr uint8_t kUnitCelsius = 1, kUnitFahrenheit = 2;

uint8_t Hi(int v) { return static_cast<uint8_t>(static_cast<unsigned>(v) >> 8); }
uint8_t Lo(int v) { return static_cast<uint8_t>(v); }

}  // namespace

uint8_t SendZWaveThermostatModeSet(int s, uint16_t gid, uint8_t mode) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_SET, mode});
}
uint8_t SendZWaveChannelThermostatModeSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_SET, mode});
}
uint8_t SendZWaveThermostatModeGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_GET});
}
uint8_t SendZWaveChannelThermostatModeGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_GET});
}
uint8_t SendZWaveThermostatModeSupportedGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_SUPPORTED_GET});
}

// Setpoint types 0 and 3 are sent as the types the devices expect (1 heating, 10 auto changeover).
uint8_t SendZWaveThermostatSetpointSet(int s, uint16_t gid, uint8_t type, uint8_t precisionBits, uint8_t unit,
                                       int value) {
  const uint8_t sentType = type == 0 ? 1 : type == 3 ? 10 : type;
  const uint8_t level = static_cast<uint8_t>(((unit - 1u) << 3) | precisionBits | 2);
  return ToNode(s, gid,
                {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_SET, sentType, level, Hi(value), Lo(value)});
}

// One decimal of precision; the scale follows the gateway's units; one value byte when it fits.
uint8_t SendZWaveChannelThermostatSetpointSet(int s, uint16_t gid, uint8_t ep, uint8_t type, uint8_t unit,
                                              int value) {
  const uint8_t sentType = type == 3 ? 10 : type;
  const bool f = unit == kUnitFahrenheit;
  if (value < 256)
    return ToEndPoint(s, gid, ep,
                      {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_SET, sentType,
                       static_cast<uint8_t>(f ? 0x29 : 0x21), Lo(value)});
  return ToEndPoint(s, gid, ep,
                    {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_SET, sentType,
                     static_cast<uint8_t>(f ? 0x2A : 0x22), Hi(value), Lo(value)});
}

uint8_t SendZWaveThermostatSetpointGet(int s, uint16_t gid, uint8_t type) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_GET, type});
}
uint8_t SendZWaveChannelThermostatSetpointGet(int s, uint16_t gid, uint8_t ep, uint8_t type) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_GET, type});
}
uint8_t SendZWaveThermostatSetpointSupportedGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_SUPPORTED_GET});
}

uint8_t SendZWaveThermostatFanModeSet(int s, uint16_t gid, uint8_t mode) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_SET, mode});
}
// An end point is given fan mode 0 as 0x80 (the "off" bit with mode 0).
uint8_t SendZWaveChannelThermostatFanModeSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(
      s, gid, ep,
      {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_SET, static_cast<uint8_t>(mode == 0 ? 0x80 : mode)});
}
uint8_t SendZWaveThermostatFanModeGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_GET});
}
uint8_t SendZWaveChannelThermostatFanModeGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_GET});
}
uint8_t SendZWaveChannelThermostatFanModeSupportedGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_SUPPORTED_GET});
}

namespace {

constexpr uint8_t kSensorTypeThermostat = 3;
constexpr uint16_t kBaseSetpointManufacturer = 0x0002, kBaseSetpointProductType = 0x0005;

// Raised when the update ends, on the module only while its port is open.
void Raise(ValueUpdate& u, uint32_t code, uint8_t chid) {
  const uint16_t gid = u.dev()->gid;
  u.After([gid, code, chid] { DongleAddResponseMsg(GetDongleFromGlobalDeviceID(gid), code, gid, chid, 0, nullptr); });
}

// The channel of that function type, marked as controlling it and seen now.
ChInfoPtr ThermostatChannel(ChInfoPtr ch, GWFuncType ft) {
  if (!ch) return nullptr;
  ch->controlType = ft;
  ch->lastBeatTime = static_cast<uint32_t>(WallSeconds());
  return ch;
}

}  // namespace

void HZCC_ThermostatFanModeReport(DevInfo* dev, const CmdInfo* rec) {
  ValueUpdate u(dev);
  ChInfoPtr ch = ThermostatChannel(GetChannelFromDevice(dev, GW_FUNC_THERMOSTAT_FAN), GW_FUNC_THERMOSTAT_FAN);
  if (!ch || rec->length < 3) return;
  ch->valueFuncType = GW_FUNC_THERMOSTAT_FAN;
  ch->sensorType = kSensorTypeThermostat;
  ch->sensorValue = rec->data[2] <= 127 ? rec->data[2] : 0;
  Raise(u, EVENT_THERMOSTAT_FAN_MODE_REPORT, ch->chid);
}

void HZCC_ThermostatModeReport(DevInfo* dev, const CmdInfo* rec) {
  ValueUpdate u(dev);
  ChInfoPtr ch = ThermostatChannel(GetChannelFromDevice(dev, GW_FUNC_THERMOSTAT_MODE), GW_FUNC_THERMOSTAT_MODE);
  if (!ch || rec->length < 3) return;
  ch->valueFuncType = GW_FUNC_THERMOSTAT_MODE;
  ch->sensorType = kSensorTypeThermostat;
  ch->sensorValue = rec->data[2] & 0x1F;
  Raise(u, EVENT_THERMOSTAT_MODE_REPORT, ch->chid);
}

void HZCC_ThermostatSetpointReport(DevInfo* dev, const CmdInfo* rec) {
  ValueUpdate u(dev);
  const bool onBase =
      dev->manufacturerId == kBaseSetpointManufacturer && dev->productType == kBaseSetpointProductType;
  ChInfoPtr ch = ThermostatChannel(
      onBase ? GetBaseChannel(dev) : GetChannelFromDevice(dev, GW_FUNC_THERMOSTAT_TEMPERATURE),
      GW_FUNC_THERMOSTAT_TEMPERATURE);
  if (!ch) return;
  ch->valueFuncType = GW_FUNC_THERMOSTAT_TEMPERATURE;
  if (rec->length < 5) return;
  const auto m = ReadMeasuredValue(rec, 3);
  if (!m) return;
  ch->sensorValue = ToDecimals(m->value, m->precision, 1);
  ch->sensorUnit = m->scale != 0 ? kUnitFahrenheit : kUnitCelsius;
  Raise(u, EVENT_THERMOSTAT_SETPOINT_REPORT, ch->chid);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_THERMOSTAT_MODE, THERMOSTAT_MODE_REPORT, 2,
     [](const CcContext& c) { HZCC_ThermostatModeReport(c.dev, c.rec); }},
    {COMMAND_CLASS_THERMOSTAT_SETPOINT, THERMOSTAT_SETPOINT_REPORT, 2,
     [](const CcContext& c) { HZCC_ThermostatSetpointReport(c.dev, c.rec); }},
    {COMMAND_CLASS_THERMOSTAT_FAN_MODE, THERMOSTAT_FAN_MODE_REPORT, 2,
     [](const CcContext& c) { HZCC_ThermostatFanModeReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList ThermostatRows() { return RowsOf(kRows); }
