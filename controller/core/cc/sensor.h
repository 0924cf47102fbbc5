// Binary Sensor, Multilevel Sensor and Alarm Sensor command classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;

enum SensorBinaryCommand : uint8_t {
  SENSOR_BINARY_SUPPORTED_GET_SENSOR = 0x01,
  SENSOR_BINARY_GET = 0x02,
  SENSOR_BINARY_REPORT = 0x03,
  SENSOR_BINARY_SUPPORTED_SENSOR_REPORT = 0x04,
};
enum SensorMultilevelCommand : uint8_t {
  SENSOR_MULTILEVEL_SUPPORTED_GET_SENSOR = 0x01,
  SENSOR_MULTILEVEL_SUPPORTED_SENSOR_REPORT = 0x02,
  SENSOR_MULTILEVEL_SUPPORTED_GET_SCALE = 0x03,
  SENSOR_MULTILEVEL_GET = 0x04,
  SENSOR_MULTILEVEL_REPORT = 0x05,
};
enum SensorAlarmCommand : uint8_t { SENSOR_ALARM_GET = 0x01, SENSOR_ALARM_SUPPORTED_GET = 0x03 };

uint8_t SendZWaveGetSensorBinarySupport(int sendNow, uint16_t gid);
uint8_t SendZWaveSensorBinaryGet(int sendNow, uint16_t gid);
void FillSensorMultilevelGet(CmdInfo* cmd, uint16_t gid);
uint8_t SendZWaveGetSensorMultilevelSupport(int sendNow, uint16_t gid);
uint8_t SendZWaveSensorMultilevelGet(int sendNow, uint16_t gid);

// Report handlers (serial thread).
void HZCC_SensorBinaryReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorBinarySupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelReport(DevInfo* dev, const CmdInfo* rec);
// One virtual channel per set bit of `count` supported-type masks (bit b of mask k: type 8k + b +
// firstType), its id the type's function type; types without one are skipped.
void AddSupportedChannels(DevInfo* dev, const uint8_t* masks, size_t count, int firstType,
                          uint8_t (*funcTypeOf)(unsigned type, const DevInfo* dev), bool logEach);
