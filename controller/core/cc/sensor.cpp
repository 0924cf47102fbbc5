// Binary Sensor and Multilevel Sensor command classes: senders; the supported-sensor reports that
// give a device one virtual channel per sensor (its id is the sensor's function type); the reports
// that set those channels' values in the gateway's units and raise their events. Handlers run on
// the serial thread.
#include "cc/sensor.h"

#include "cc/cc.h"
#include "cc/measured_value.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveGetSensorBinarySupport(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_SUPPORTED_GET_SENSOR});
}
uint8_t SendZWaveSensorBinaryGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_GET});
}

void FillSensorMultilevelGet(CmdInfo* cmd, uint16_t gid) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_GET});
}
uint8_t SendZWaveGetSensorMultilevelSupport(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_SUPPORTED_GET_SENSOR});
}
uint8_t SendZWaveSensorMultilevelGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillSensorMultilevelGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

namespace {

constexpr uint32_t kSirenCode = 0x0101040A, kPanicButtonCode = 0x00680001;
enum SensorBinaryType : uint8_t { kBinaryGeneralPurpose = 1, kBinaryTamper = 8 };
enum SensorMultilevelType : uint8_t {
  kAirTemperature = 1,
  kLuminance = 3,
  kHumidity = 5,
  kCo2 = 17,
  kUltraviolet = 27,
  kVoc = 39,
};
enum SensorUnit : uint8_t {
  kUnitCelsius = 1,
  kUnitFahrenheit = 2,
  kUnitPercent = 3,
  kUnitLux = 4,
  kUnitCo2Ppm = 10,
  kUnitVoc = 11,
  kUnitUvIndex = 12,
};

// Raised when the update ends, on the module only while its port is open.
void Raise(ValueUpdate& u, uint32_t code, uint8_t chid) {
  const uint16_t gid = u.dev()->gid;
  u.After([gid, code, chid] { DongleAddResponseMsg(GetDongleFromGlobalDeviceID(gid), code, gid, chid, 0, nullptr); });
}

}  // namespace

void AddSupportedChannels(DevInfo* dev, const uint8_t* masks, size_t count, int firstType,
                          uint8_t (*funcTypeOf)(unsigned type, const DevInfo* dev), bool logEach) {
  for (size_t k = 0; k < count; ++k)
    for (int b = 0; b < 8; ++b) {
      if (!(masks[k] & (1u << b))) continue;
      const unsigned type = static_cast<unsigned>(8 * k + b + firstType);
      const uint8_t ft = funcTypeOf(type, dev);
      if (logEach) DRAVON_LOG(4, TAG_CORE, "CommonAddVirtualChannel, eventcode:%d ,chID:%d\n", type, ft);
      // A type without a function type has no channel of its own: the base channel keeps its type.
      if (ft == 0) continue;
      CommonAddVirtualChannel(dev, ft, ft);
    }
}

void HZCC_SensorBinaryReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t value = rec->data[2];
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  ValueUpdate u(dev);
  if (rec->length < 4) {
    ChInfoPtr base = GetBaseChannel(dev);
    if (!base || base->basicValue == value) return;
    base->basicValue = value;
    Raise(u, EVENT_STATUS_UPDATE, base->chid);
    return;
  }
  const uint8_t type = rec->data[3];
  if (type == kBinaryTamper) {
    dev->tamper = value;
    if (value) {
      dev->lastTamperTime = now;
      Raise(u, EVENT_TAMPER, 0);
    }
    return;
  }
  if (type == kBinaryGeneralPurpose) {
    SetBaseValue(u, value);
    return;
  }
  const GWFuncType ft = ConvertZWaveSensorBinaryTypeToGWFuncType(type);
  ChInfoPtr ch = ft ? GetChannelFromDevice(dev, ft) : nullptr;
  DRAVON_LOG(3, TAG_CORE, "funcType: %d, pChInfo: 0x%x\n", ft, ch ? 1u : 0u);
  if (!ch) return;
  ch->basicValue = value;
  ch->lastBeatTime = now;
  if (const EventCode code = ConvertGWFuncTypeToEventCode(ft, value)) Raise(u, code, ch->chid);
}

void HZCC_SensorBinarySupportReport(DevInfo* dev, const CmdInfo* rec) {
  if (rec->length < 3 || dev->globalProductCode == kSirenCode) return;
  AddSupportedChannels(
      dev, rec->data + 2, rec->length - 2u, 0,
      [](unsigned type, const DevInfo* d) -> uint8_t {
        const GWFuncType ft = ConvertZWaveSensorBinaryTypeToGWFuncType(type);
        return ft && d->globalProductCode == kPanicButtonCode ? GWFuncType{GW_FUNC_REMOTE_CONTROLLER} : ft;
      },
      false);
}

void HZCC_SensorMultilevelSupportReport(DevInfo* dev, const CmdInfo* rec) {
  if (rec->length < 3) return;
  AddSupportedChannels(
      dev, rec->data + 2, rec->length - 2u, 1,
      [](unsigned type, const DevInfo*) -> uint8_t { return ConvertZWaveSensorMultilevelTypeToGWFuncType(type); },
      true);
}

void HZCC_SensorMultilevelReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t type = rec->data[2];
  const GWFuncType ft = ConvertZWaveSensorMultilevelTypeToGWFuncType(type);
  ValueUpdate u(dev);
  ChInfoPtr ch = ft ? GetChannelFromDevice(dev, ft) : nullptr;
  if (!ch) ch = GetBaseChannel(dev);
  if (!ch) return;
  ch->lastBeatTime = static_cast<uint32_t>(WallSeconds());
  const auto m = ReadMeasuredValue(rec, 3);
  if (!m) {
    DRAVON_LOG(5, TAG_CORE, "Multilevel Sensor report of gid:%d with a bad value size, ignored\n", rec->gid);
    return;
  }
  uint8_t unit = 0;
  EventCode code = 0;
  switch (type) {
    case kAirTemperature:
      ch->sensorValue = ToDecimals(m->value, m->precision, 1);
      unit = m->scale != 0 ? kUnitFahrenheit : kUnitCelsius;
      code = EVENT_TEMPERATURE_REPORT;
      break;
    case kLuminance:
      ch->sensorValue = ToDecimals(m->value, m->precision, 0);
      unit = m->scale == 1 ? kUnitLux : kUnitPercent;
      code = EVENT_ILLUMINATION_REPORT;
      break;
    case kHumidity:
      ch->sensorValue = ToDecimals(m->value, m->precision, 0);
      unit = kUnitPercent;
      code = EVENT_HUMIDITY_REPORT;
      break;
    case kCo2:
      ch->sensorValue = m->value;
      unit = kUnitCo2Ppm;
      code = EVENT_CO2_REPORT;
      break;
    case kUltraviolet:
      ch->sensorValue = m->value;
      unit = kUnitUvIndex;
      code = EVENT_UV_REPORT;
      break;
    case kVoc:
      ch->sensorValue = m->value;
      unit = kUnitVoc;
      code = EVENT_VOC_REPORT;
      break;
    default:
      return;
  }
  ch->sensorUnit = unit;
  Raise(u, code, ch->chid);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_REPORT, 3,
     [](const CcContext& c) { HZCC_SensorBinaryReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_SUPPORTED_SENSOR_REPORT, 2,
     [](const CcContext& c) { HZCC_SensorBinarySupportReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_SUPPORTED_SENSOR_REPORT, 2,
     [](const CcContext& c) { HZCC_SensorMultilevelSupportReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_REPORT, 4,
     [](const CcContext& c) { HZCC_SensorMultilevelReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList SensorRows() { return RowsOf(kRows); }
