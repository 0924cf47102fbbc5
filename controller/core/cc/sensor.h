// Binary Sensor, Multilevel Sensor and Alarm Sensor command classes.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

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
