// What a device and its channels are, in the gateway's own codes: the device kind from the Z-Wave
// device classes, the function type ("functype") and control type ("ctrltype") of a channel, and
// the function types of the sensor, alarm and notification types that nodes report.
#pragma once

#include <cstdint>

// Function type of a channel (8 bits in the channel record).
using GWFuncType = uint8_t;
// Control type of a channel (8 bits in the channel record).
using GWCtrlType = uint8_t;
// Device kind derived from the generic and specific class (16 bits in the device record).
using GWDeviceType = uint16_t;

enum : GWFuncType {
  GW_FUNC_TEMPERATURE = 11,
  GW_FUNC_ILLUMINATION = 12,
  GW_FUNC_DOOR_WINDOW = 13,
  GW_FUNC_PIR = 14,
  GW_FUNC_HUMIDITY = 15,
  GW_FUNC_BINARY_SENSOR = 16,
  GW_FUNC_SMOKE = 17,
  GW_FUNC_CO = 18,
  GW_FUNC_CO2 = 19,
  GW_FUNC_FLOOD = 20,
  GW_FUNC_GLASS_BREAK = 21,
  GW_FUNC_METER_SWITCH = 22,
  GW_FUNC_BINARY_SWITCH = 23,
  GW_FUNC_MULTILEVEL_SWITCH = 24,
  GW_FUNC_SIREN = 25,
  GW_FUNC_MOTOR = 26,
  GW_FUNC_REMOTE_CONTROLLER = 27,
  GW_FUNC_SMART_BUTTON = 28,
  GW_FUNC_POWER_METER = 29,
  GW_FUNC_DOOR_LOCK = 31,
  GW_FUNC_THERMOSTAT_FAN = 32,
  GW_FUNC_THERMOSTAT_MODE = 33,
  GW_FUNC_THERMOSTAT_TEMPERATURE = 34,
  GW_FUNC_AV_CONTROL = 35,
  GW_FUNC_VALVE = 36,
  GW_FUNC_VOC = 37,
  GW_FUNC_UV = 40,
  GW_FUNC_COLOR_LIGHT = 41,
};

enum : GWDeviceType {
  GW_DEVICE_UNKNOWN = 0,
  GW_DEVICE_BINARY_SWITCH = 1,
  GW_DEVICE_MULTILEVEL_SWITCH = 2,
  GW_DEVICE_SIREN = 4,
  GW_DEVICE_ENTRY_CONTROL = 6,
  GW_DEVICE_THERMOSTAT = 7,
  GW_DEVICE_AV_CONTROL = 8,
  GW_DEVICE_METER_SWITCH = 9,
  GW_DEVICE_SENSOR = 129,
  GW_DEVICE_REMOTE_CONTROLLER = 130,
  GW_DEVICE_BINARY_SENSOR = 131,
  GW_DEVICE_VALVE = 134,
  GW_DEVICE_MOTOR_CONTROL = 135,
  GW_DEVICE_WALL_CONTROLLER = 136,
};

// Name of a function type, used as the default name of a virtual channel; "UNKNOW" for the types
// without one. The text is constant.
const char* GetGWFuncTypeName(unsigned funcType);
// The sensor type that a virtual channel of any function type gets: 1.
uint8_t GetSensorTypeByGWFuncType(unsigned funcType);

GWDeviceType GetDeviceTypeFromZWave(uint8_t genericClass, uint8_t specificClass);
GWFuncType ConvertDeviceTypeToGWFuncType(unsigned deviceType);
// The control type of a channel of that device type; a multilevel switch is a colour light (41)
// when the channel already has that function type or lists the Color Switch class.
GWCtrlType CtrlTypeForDeviceType(unsigned deviceType, GWFuncType channelFuncType, bool listsColorSwitch);

// Reported sensor, alarm and notification types to function types; 0 when there is none.
GWFuncType ConvertZWaveSensorMultilevelTypeToGWFuncType(unsigned sensorType);
GWFuncType ConvertZWaveSensorBinaryTypeToGWFuncType(unsigned sensorType);
GWFuncType ConvertZWaveNotificationToGWFuncType(unsigned notificationType, unsigned event);
GWFuncType ConvertZWaveNotificationToGWFuncType2(unsigned alarmType);

// Name of a base channel of an unknown product, from its device classes; nullptr when the classes
// give none (the channel then keeps "UNKNOW").
const char* DefaultNameFromDeviceClasses(uint8_t genericClass, uint8_t specificClass);
