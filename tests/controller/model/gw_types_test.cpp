// Device kinds, function and control types, sensor and notification conversions, and names.
#include <gtest/gtest.h>

#include <string>

#include "model/gw_types.h"

namespace {

TEST(DeviceTyping, FunctionTypeNames) {
  const struct {
    unsigned type;
    const char* name;
  } cases[] = {
      {11, "Temperature Sensor"}, {13, "Door / Window Sensor"}, {14, "PIR Detector"},
      {21, "Glass Break Sensor"}, {27, "Remote Controller"},    {29, "Power meter"},
      {31, "Door Lock"},          {34, "Thermostat Temperature"}, {35, "AV Control point"},
      {36, "Valve Switch"},       {37, "VOC"},                  {40, "UV"},
      {0, "UNKNOW"},              {10, "UNKNOW"},               {22, "UNKNOW"},
      {26, "UNKNOW"},             {30, "UNKNOW"},               {38, "UNKNOW"},
      {39, "UNKNOW"},             {41, "UNKNOW"},               {255, "UNKNOW"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetGWFuncTypeName(c.type), c.name) << c.type;
  EXPECT_EQ(GetSensorTypeByGWFuncType(11), 1);
  EXPECT_EQ(GetSensorTypeByGWFuncType(41), 1);
}

TEST(DeviceTyping, DeviceTypeFromClasses) {
  const struct {
    uint8_t generic, specific;
    GWDeviceType type;
  } cases[] = {
      {0x07, 0x01, 129}, {0xA1, 0x00, 129}, {0x20, 0x01, 129}, {0x21, 0x7F, 129},
      {0x01, 0x04, 130}, {0x01, 0x06, 130}, {0x01, 0x01, 0},   {0x18, 0x01, 136},
      {0x18, 0x02, 0},   {0x10, 0x05, 4},   {0x13, 0x05, 4},   {0x10, 0x01, 1},
      {0x13, 0x03, 1},   {0x10, 0x06, 0},   {0x11, 0x07, 135}, {0x11, 0x01, 2},
      {0x11, 0x00, 2},   {0x40, 0x03, 6},   {0x08, 0x06, 7},   {0x03, 0x12, 8},
      {0x02, 0x07, 0},   {0xFF, 0xFF, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDeviceTypeFromZWave(c.generic, c.specific), c.type)
        << std::hex << int(c.generic) << "/" << int(c.specific);
}

TEST(DeviceTyping, FunctionAndControlTypeFromDeviceType) {
  const struct {
    unsigned deviceType;
    GWFuncType func;
    GWCtrlType ctrl;
  } cases[] = {
      {1, 23, 23},  {2, 24, 24},   {4, 25, 25},   {6, 31, 31},   {8, 35, 35},   {9, 22, 23},  {130, 27, 0},
      {131, 16, 0}, {134, 36, 23}, {135, 26, 26}, {136, 28, 28}, {0, 0, 0},     {7, 0, 0},    {129, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertDeviceTypeToGWFuncType(c.deviceType), c.func) << c.deviceType;
    EXPECT_EQ(CtrlTypeForDeviceType(c.deviceType, 0, false), c.ctrl) << c.deviceType;
  }
  // A multilevel switch channel that is a colour light keeps that control type.
  EXPECT_EQ(CtrlTypeForDeviceType(2, 41, false), 41);
  EXPECT_EQ(CtrlTypeForDeviceType(2, 0, true), 41);
  EXPECT_EQ(CtrlTypeForDeviceType(1, 41, true), 23);
}

TEST(DeviceTyping, ReportedTypesToFunctionTypes) {
  const GWFuncType multilevel[] = {0, 11, 0, 12, 0, 15};  // types 0..5
  for (unsigned t = 0; t < std::size(multilevel); ++t)
    EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(t), multilevel[t]) << t;
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(17), 19);
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(27), 40);
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(39), 37);
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(40), 18);
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(41), 0);
  EXPECT_EQ(ConvertZWaveSensorMultilevelTypeToGWFuncType(255), 0);

  const GWFuncType binary[] = {0, 16, 17, 18, 19, 16, 20, 16, 0, 0, 13, 0, 14, 21, 0};  // types 0..14
  for (unsigned t = 0; t < std::size(binary); ++t) EXPECT_EQ(ConvertZWaveSensorBinaryTypeToGWFuncType(t), binary[t]) << t;

  const GWFuncType alarm[] = {0, 17, 18, 19, 0, 20, 0};  // types 0..6
  for (unsigned t = 0; t < std::size(alarm); ++t) EXPECT_EQ(ConvertZWaveNotificationToGWFuncType2(t), alarm[t]) << t;

  const struct {
    unsigned type, event;
    GWFuncType func;
  } notifications[] = {
      {1, 0, 17}, {1, 99, 17}, {2, 1, 18}, {3, 2, 19}, {4, 1, 0},  {5, 2, 20},  {6, 22, 13}, {6, 23, 13},
      {6, 21, 0}, {7, 7, 14},  {7, 8, 14}, {7, 5, 21}, {7, 6, 21}, {7, 2, 16},  {7, 3, 0},   {8, 1, 0},
      {9, 7, 0},  {0, 0, 0},
  };
  for (const auto& n : notifications)
    EXPECT_EQ(ConvertZWaveNotificationToGWFuncType(n.type, n.event), n.func) << n.type << "/" << n.event;
}

TEST(DeviceTyping, BaseChannelNameFromClasses) {
  const struct {
    uint8_t generic, specific;
    const char* name;  // nullptr: none
  } cases[] = {
      {0x10, 0x06, "Valve Switch"}, {0x11, 0x07, "Motor"},         {0x10, 0x01, "Switch"},
      {0x11, 0x01, "Switch MutiLevel"}, {0x40, 0x01, "Door Lock"}, {0x40, 0x02, "Door Lock-2"},
      {0x40, 0x03, "Door Lock-3"},  {0x40, 0x04, "Door Lock-4"},   {0x40, 0x05, nullptr},
      {0x20, 0x01, "Binary Sensor"}, {0x20, 0x02, nullptr},        {0xA1, 0x00, "Sensor Alarm"},
      {0x07, 0x01, "Notification sensor"}, {0x07, 0x00, nullptr},  {0x08, 0x06, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = DefaultNameFromDeviceClasses(c.generic, c.specific);
    EXPECT_EQ(got ? std::string(got) : "(none)", c.name ? c.name : "(none)")
        << std::hex << int(c.generic) << "/" << int(c.specific);
  }
}

}  // namespace
