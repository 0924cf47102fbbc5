// Meter command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct ChInfo;
struct DevInfo;

enum MeterCommand : uint8_t { METER_GET = 0x01, METER_REPORT = 0x02, METER_SUPPORTED_GET = 0x03 };

// scale: 0 to 7, sent in bits 3-5.
void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale);
uint8_t SendZWaveMeterGet(int sendNow, uint16_t gid, uint8_t scale);
uint8_t SendZWaveChannelMeterGet(int sendNow, uint16_t gid, uint8_t ep);

// The meter slots of a channel's value area ("meter" in the views): byte offsets of voltage (hundredths
// of a volt), current (thousandths of an ampere), power factor (hundredths), watt (tenths), each
// unsigned 16-bit, and kWh (hundredths, 32-bit).
enum MeterSlot : uint8_t {
  METER_SLOT_VOLTAGE = 0,
  METER_SLOT_CURRENT = 2,
  METER_SLOT_PF = 4,
  METER_SLOT_WATT = 6,
  METER_SLOT_KWH = 8,
};
int32_t GetMeterSlot(const ChInfo* ch, MeterSlot slot);

// Meter Report (serial thread): the reading in its slot, the meter unit, event 4804.
void HZCC_MeterReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
