// Meter command class: senders, and the report handler that keeps a channel's readings in the
// meter slots of its value area (voltage, current, power factor, watt, kWh) in the gateway's fixed
// decimals. The handler runs on the serial thread.
#include "cc/meter.h"

#include "cc/cc.h"
#include "cc/measured_value.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToEndPoint;

void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_METER, METER_GET, static_cast<uint8_t>((scale & 7) << 3)});
}

uint8_t SendZWaveMeterGet(int s, uint16_t gid, uint8_t scale) {
  CmdInfo cmd;
  FillMeterGet(&cmd, gid, scale);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelMeterGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_METER, METER_GET});
}

namespace {

// Byte offsets of the slots in the value area (little-endian, as the stored record has them).
constexpr uint8_t kSensorTypeMeter = 2;
constexpr uint8_t kUnitWatt = 5, kUnitVolt = 6, kUnitAmpere = 7, kUnitPowerFactor = 8, kUnitKwh = 9;
enum MeterScale : uint8_t { kScaleKwh = 0, kScaleWatt = 2, kScaleVolt = 4, kScaleAmpere = 5, kScalePowerFactor = 6 };
constexpr uint32_t kSmartSwitchA = 0x0101FE12, kSmartSwitchB = 0x0101FF12;
constexpr uint8_t kMinWatt = 6;  // tenths of a watt; less reads as 0

void Put16(ChInfo* ch, int at, int32_t v) {
  ch->valueArea[at] = static_cast<uint8_t>(v);
  ch->valueArea[at + 1] = static_cast<uint8_t>(v >> 8);
}

// While an inclusion's interview has queried a meter, the channel is typed from this report.
void CorrectFunctionType(const DevInfo* dev, ChInfo* ch) {
  const uint32_t code = dev->globalProductCode;
  if (code == kSmartSwitchA || code == kSmartSwitchB) {
    ch->functype = ch->chid != 0 ? GW_FUNC_METER_SWITCH : GW_FUNC_SMART_BUTTON;
    return;
  }
  switch (ch->functype) {
    case 0:
      if (ch->chid != 0) ch->functype = GW_FUNC_METER_SWITCH;
      break;
    case GW_FUNC_MULTILEVEL_SWITCH:
    case GW_FUNC_MOTOR:
    case GW_FUNC_REMOTE_CONTROLLER:
    case GW_FUNC_POWER_METER:
    case GW_FUNC_COLOR_LIGHT:
      break;
    default:
      ch->functype = GW_FUNC_METER_SWITCH;
  }
}

}  // namespace

int32_t GetMeterSlot(const ChInfo* ch, MeterSlot slot) {
  const uint8_t* v = ch->valueArea + slot;
  if (slot == METER_SLOT_KWH)
    return static_cast<int32_t>(v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24);
  return static_cast<uint16_t>(v[0] | v[1] << 8);
}

void HZCC_MeterReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  if (!dev || !ch) return;
  const uint8_t typeByte = rec->data[2];
  const auto m = ReadMeasuredValue(rec, 3);
  if (!m) {
    DRAVON_LOG(5, TAG_CORE, "Meter report of gid:%d with a bad value size, ignored\n", rec->gid);
    return;
  }
  const uint8_t scale = static_cast<uint8_t>(m->scale + ((typeByte & 0x80) ? 4 : 0));
  const int version = GetCCVersionFromGid(dev->gid, COMMAND_CLASS_METER);  // a device lookup: before the update
  ValueUpdate u(dev);
  auto& meterFlag = ctl().inclusion.meter_flag;
  DRAVON_LOG(3, TAG_CORE, " ****1 FUNC TYPE:%d meter_flag:%d\n", ch->functype, meterFlag.load());
  ch->sensorType = kSensorTypeMeter;
  ch->valueFuncType = GW_FUNC_METER_SWITCH;
  if (meterFlag == 1) CorrectFunctionType(dev, ch);
  DRAVON_LOG(3, TAG_CORE, " ****2 FUNC TYPE:%d\n", ch->functype);

  const int p = m->precision;
  bool stored = true;
  if (version == 3) {
    switch (scale) {
      case kScaleWatt: {
        int32_t w = ToDecimals(m->value, p, 1);
        if (w < kMinWatt) w = 0;
        Put16(ch, METER_SLOT_WATT, w);
        ch->sensorUnit = kUnitWatt;
        ch->sensorValue = GetMeterSlot(ch, METER_SLOT_WATT);
        DRAVON_LOG(3, TAG_CORE, "Write Watt:%d, gid:%d, ch:%d\n", ch->sensorValue, dev->gid, ch->chid);
        break;
      }
      case kScaleAmpere:
        Put16(ch, METER_SLOT_CURRENT, ToDecimals(m->value, p, 3));
        ch->sensorUnit = kUnitAmpere;
        break;
      case kScalePowerFactor:
        Put16(ch, METER_SLOT_PF, ToDecimals(m->value, p, 2));
        ch->sensorUnit = kUnitPowerFactor;
        break;
      case kScaleVolt:
        Put16(ch, METER_SLOT_VOLTAGE, ToDecimals(m->value, p, 2));
        ch->sensorUnit = kUnitVolt;
        break;
      case kScaleKwh: {
        const int32_t kwh = ToDecimals(m->value, p, 2);
        for (int i = 0; i < 4; ++i) ch->valueArea[METER_SLOT_KWH + i] = static_cast<uint8_t>(kwh >> (8 * i));
        ch->sensorUnit = kUnitKwh;
        break;
      }
      default:
        stored = false;
    }
  } else if (version == 2) {
    if (scale == kScaleKwh) {
      ch->sensorUnit = kUnitKwh;
      const int32_t kwh = ToDecimals(m->value, p, 2);
      for (int i = 0; i < 4; ++i) ch->valueArea[METER_SLOT_KWH + i] = static_cast<uint8_t>(kwh >> (8 * i));
    } else if (scale == kScaleWatt) {
      ch->sensorValue = GetMeterSlot(ch, METER_SLOT_WATT);
      int32_t w = ToDecimals(m->value, p, 1);
      if (w < kMinWatt) w = 0;
      Put16(ch, METER_SLOT_WATT, w);
    } else {
      stored = false;
    }
  } else {
    stored = false;
  }
  // Unknown scales and versions are ignored without an event.
  if (!stored) return;
  DRAVON_LOG(2, TAG_CORE, "Handle Meter chid:%d\n", ch->chid);
  DRAVON_LOG(4, TAG_CORE, " ****4 FUNC TYPE:%d\n", ch->functype);
  const uint16_t gid = dev->gid;
  const uint8_t chid = ch->chid;
  u.After([gid, chid] {
    DongleAddResponseMsg(GetDongleFromGlobalDeviceID(gid), EVENT_METER_REPORT, gid, chid, 0, nullptr);
  });
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_METER, METER_REPORT, 4, [](const CcContext& c) { HZCC_MeterReport(c.dev, c.ch, c.rec); }},
};
}  // namespace

CcRowList MeterRows() { return RowsOf(kRows); }
