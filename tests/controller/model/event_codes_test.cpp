// Event code texts and the state events of sensor channels.
#include <gtest/gtest.h>

#include "model/event_codes.h"

namespace {

TEST(EventCodes, Texts) {
  const struct {
    unsigned code;
    const char* text;
  } cases[] = {
      {100, "OK"},
      {101, "Unknown Command"},
      {105, "Internal Error"},
      {1000, "Include/Exclude"},
      {1003, "Device removed"},
      {1009, "System Disarm"},
      {1015, "Partial arm 5"},
      {1020, "System reset"},
      {1034, "READ_EXTNVM_SUCCESS"},
      {1037, "WRITE_EXTNVM_FAIL"},
      {4001, "Tamper trigger"},
      {4003, "Battery level"},
      {4102, "Door/Window Open"},
      {4108, "Glass break"},
      {4116, "Humidity below"},
      {4119, "Trigger Off"},
      {4123, "Sonic trigger"},
      {4201, "Snapshot"},
      {4401, "Button 1 Down"},
      {4408, "Button 8 Down"},
      {4700, "Doorlock changed"},
      {4703, "Usercode close"},
      {4806, "VOC report"},
      {5001, "Got control"},
      {5002, "Status update"},
      {5031, "Set map"},
      // Codes raised without a text, and codes between the ones that have one.
      {0, "Unknown"},
      {99, "Unknown"},
      {106, "Unknown"},
      {1004, "Unknown"},
      {1016, "Unknown"},
      {1040, "Unknown"},
      {4005, "Unknown"},
      {4117, "Unknown"},
      {4118, "Unknown"},
      {4127, "Unknown"},
      {4202, "Unknown"},
      {4409, "Unknown"},
      {4807, "Unknown"},
      {4901, "Unknown"},
      {5004, "Unknown"},
      {5102, "Unknown"},
      {9999, "Unknown"},
      {0x10000 + 100, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetEventCodeMessage(c.code), c.text) << c.code;
}

TEST(EventCodes, SensorStateEvents) {
  const struct {
    unsigned funcType;
    EventCode on, off;
  } cases[] = {
      {11, 4111, 4112}, {12, 4113, 4114}, {13, 4102, 4103}, {14, 4101, 4119}, {15, 4115, 4116},
      {16, 4109, 4110}, {17, 4104, 4119}, {18, 4105, 4119}, {19, 4106, 4119}, {20, 4107, 4119},
      {21, 4108, 4119}, {0, 0, 0},        {10, 0, 0},       {22, 0, 0},       {41, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertGWFuncTypeToEventCode(c.funcType, 1), c.on) << c.funcType;
    EXPECT_EQ(ConvertGWFuncTypeToEventCode(c.funcType, 0xFF), c.on) << c.funcType;
    EXPECT_EQ(ConvertGWFuncTypeToEventCode(c.funcType, 0), c.off) << c.funcType;
  }
}

}  // namespace
