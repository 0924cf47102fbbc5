// Device kinds, function types and control types from Z-Wave device classes and reported types.
// Pure lookups: no state, callable from any thread.
#include "model/gw_types.h"

#include <iterator>

namespace {

struct FuncTypeName {
  GWFuncType type;
  const char* name;
};

constexpr FuncTypeName kFuncTypeNames[] = {
    {11, "Temperature Sensor"},  {12, "Illumination Sensor"},  {13, "Door / Window Sensor"},
    {14, "PIR Detector"},        {15, "Humidity Sensor"},      {16, "Binary Sensor"},
    {17, "Smoke"},               {18, "CO"},                   {19, "CO2"},
    {20, "Flood Sensor"},        {21, "Glass Break Sensor"},   {27, "Remote Controller"},
    {28, "Smart Button"},        {29, "Power meter"},          {31, "Door Lock"},
    {32, "Thermostat Fan"},      {33, "Thermostat Mode"},      {34, "Thermostat Temperature"},
    {35, "AV Control point"},    {36, "Valve Switch"},         {37, "VOC"},
    {40, "UV"},
};

// Function and control type of each device type that has them.
struct DeviceTypeRow {
  GWDeviceType deviceType;
  GWFuncType funcType;
  GWCtrlType ctrlType;
};

constexpr DeviceTypeRow kDeviceTypes[] = {
    {GW_DEVICE_BINARY_SWITCH, 23, 23},      {GW_DEVICE_MULTILEVEL_SWITCH, 24, 24},
    {GW_DEVICE_SIREN, 25, 25},              {GW_DEVICE_ENTRY_CONTROL, 31, 31},
    {GW_DEVICE_AV_CONTROL, 35, 35},         {GW_DEVICE_METER_SWITCH, 22, 23},
    {GW_DEVICE_REMOTE_CONTROLLER, 27, 0},   {GW_DEVICE_BINARY_SENSOR, 16, 0},
    {GW_DEVICE_VALVE, 36, 23},              {GW_DEVICE_MOTOR_CONTROL, 26, 26},
    {GW_DEVICE_WALL_CONTROLLER, 28, 28},
};

const DeviceTypeRow* FindDeviceType(unsigned deviceType) {
  for (const auto& row : kDeviceTypes)
    if (row.deviceType == deviceType) return &row;
  return nullptr;
}

// Multilevel sensor types 1..40; index = type - 1.
constexpr GWFuncType kMultilevelSensorTypes[40] = {
    11, 0, 12, 0, 15, 0, 0, 0, 0, 0,  //  1..10
    0,  0, 0,  0, 0,  0, 19, 0, 0, 0,  // 11..20
    0,  0, 0,  0, 0,  0, 40, 0, 0, 0,  // 21..30
    0,  0, 0,  0, 0,  0, 0,  0, 37, 18, // 31..40
};

// Binary sensor types 1..13.
constexpr GWFuncType kBinarySensorTypes[13] = {16, 17, 18, 19, 16, 20, 16, 0, 0, 13, 0, 14, 21};

// Alarm types 1..5.
constexpr GWFuncType kAlarmTypes[5] = {17, 18, 19, 0, 20};

struct ClassName {
  uint8_t generic;
  int specific;  // -1: any specific class
  const char* name;
};

// Checked in order; the first match names the channel.
constexpr ClassName kClassNames[] = {
    {0x10, 0x06, "Valve Switch"},  {0x11, 0x07, "Motor"},
    {0x10, -1, "Switch"},          {0x11, -1, "Switch MutiLevel"},
    {0x40, 0x01, "Door Lock"},     {0x40, 0x02, "Door Lock-2"},
    {0x40, 0x03, "Door Lock-3"},   {0x40, 0x04, "Door Lock-4"},
    {0x20, 0x01, "Binary Sensor"}, {0xA1, 0x00, "Sensor Alarm"},
    {0x07, 0x01, "Notification sensor"},
};

}  // namespace

const char* GetGWFuncTypeName(unsigned funcType) {
  for (const auto& row : kFuncTypeNames)
    if (row.type == funcType) return row.name;
  return "UNKNOW";
}

uint8_t GetSensorTypeByGWFuncType(unsigned) { return 1; }

GWDeviceType GetDeviceTypeFromZWave(uint8_t genericClass, uint8_t specificClass) {
  switch (genericClass) {
    case 0x07:
    case 0xA1:
    case 0x20:
    case 0x21:
      return GW_DEVICE_SENSOR;
    case 0x01:
      return (specificClass == 0x04 || specificClass == 0x06) ? GW_DEVICE_REMOTE_CONTROLLER : GW_DEVICE_UNKNOWN;
    case 0x18:
      return specificClass == 0x01 ? GW_DEVICE_WALL_CONTROLLER : GW_DEVICE_UNKNOWN;
    case 0x10:
    case 0x13:
      if (specificClass == 0x05) return GW_DEVICE_SIREN;
      return (specificClass == 0x01 || specificClass == 0x03) ? GW_DEVICE_BINARY_SWITCH : GW_DEVICE_UNKNOWN;
    case 0x11:
      return specificClass == 0x07 ? GW_DEVICE_MOTOR_CONTROL : GW_DEVICE_MULTILEVEL_SWITCH;
    case 0x40:
      return GW_DEVICE_ENTRY_CONTROL;
    case 0x08:
      return GW_DEVICE_THERMOSTAT;
    case 0x03:
      return GW_DEVICE_AV_CONTROL;
    default:
      return GW_DEVICE_UNKNOWN;
  }
}

GWFuncType ConvertDeviceTypeToGWFuncType(unsigned deviceType) {
  const DeviceTypeRow* row = FindDeviceType(deviceType);
  return row ? row->funcType : 0;
}

GWCtrlType CtrlTypeForDeviceType(unsigned deviceType, GWFuncType channelFuncType, bool listsColorSwitch) {
  if (deviceType == GW_DEVICE_MULTILEVEL_SWITCH && (channelFuncType == GW_FUNC_COLOR_LIGHT || listsColorSwitch))
    return GW_FUNC_COLOR_LIGHT;
  const DeviceTypeRow* row = FindDeviceType(deviceType);
  return row ? row->ctrlType : 0;
}

GWFuncType ConvertZWaveSensorMultilevelTypeToGWFuncType(unsigned sensorType) {
  if (sensorType < 1 || sensorType > std::size(kMultilevelSensorTypes)) return 0;
  return kMultilevelSensorTypes[sensorType - 1];
}

GWFuncType ConvertZWaveSensorBinaryTypeToGWFuncType(unsigned sensorType) {
  if (sensorType < 1 || sensorType > std::size(kBinarySensorTypes)) return 0;
  return kBinarySensorTypes[sensorType - 1];
}

GWFuncType ConvertZWaveNotificationToGWFuncType2(unsigned alarmType) {
  if (alarmType < 1 || alarmType > std::size(kAlarmTypes)) return 0;
  return kAlarmTypes[alarmType - 1];
}

GWFuncType ConvertZWaveNotificationToGWFuncType(unsigned notificationType, unsigned event) {
  switch (notificationType) {
    case 1:
      return GW_FUNC_SMOKE;
    case 2:
      return GW_FUNC_CO;
    case 3:
      return GW_FUNC_CO2;
    case 5:
      return GW_FUNC_FLOOD;
    case 6:
      return (event == 22 || event == 23) ? GW_FUNC_DOOR_WINDOW : 0;
    case 7:
      if (event == 7 || event == 8) return GW_FUNC_PIR;
      if (event == 5 || event == 6) return GW_FUNC_GLASS_BREAK;
      return event == 2 ? GW_FUNC_BINARY_SENSOR : 0;
    default:
      return 0;
  }
}

const char* DefaultNameFromDeviceClasses(uint8_t genericClass, uint8_t specificClass) {
  for (const auto& row : kClassNames)
    if (row.generic == genericClass && (row.specific < 0 || row.specific == specificClass)) return row.name;
  return nullptr;
}
