// Event code texts, the state events of sensor channels, and response events.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dravon/clock.h"
#include "event_codes.h"
#include "response_event.h"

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

TEST(ResponseEvents, CreateOneEventCopiesAtMost128BytesAndStampsTheTime) {
  dravon::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  dravon::Clock::install(&clock);
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);

  auto big = CreateOneEvent(0x0105, 4102, 2, 200, data.data());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->gid, 0x0105);
  EXPECT_EQ(big->eventCode, 4102);
  EXPECT_EQ(big->channel, 2);
  EXPECT_EQ(big->time, 1700000000);
  EXPECT_EQ(big->seq, 0u);
  EXPECT_EQ(big->dataLength, 128);
  EXPECT_EQ(std::memcmp(big->data, data.data(), 128), 0);

  auto small = CreateOneEvent(0x0105, 4102, 0, 3, data.data());
  EXPECT_EQ(small->dataLength, 3);
  EXPECT_EQ(small->data[2], 3);
  EXPECT_EQ(small->data[3], 0);

  auto none = CreateOneEvent(0x0105, 5002, 0, 5, nullptr);
  EXPECT_EQ(none->dataLength, 0);
  dravon::Clock::install(nullptr);
}

TEST(ResponseEvents, EventListDropsTheOldestAtCapacity) {
  InitEventList();
  EventList& list = GetEventList();
  EXPECT_EQ(list.Capacity(), 20u);
  for (uint16_t i = 1; i <= 21; ++i) list.Add(CreateOneEvent(i, 5002, 0, 0, nullptr));
  ASSERT_EQ(list.Size(), 20u);
  ResponseEvent first, last;
  ASSERT_TRUE(list.Get(0, first));
  ASSERT_TRUE(list.Get(19, last));
  EXPECT_EQ(first.gid, 2);
  EXPECT_EQ(last.gid, 21);
  EXPECT_FALSE(list.Get(20, last));

  list.SetCapacity(5);
  list.Add(CreateOneEvent(22, 5002, 0, 0, nullptr));
  EXPECT_EQ(list.Size(), 5u);
  FreeEventList();
  EXPECT_EQ(list.Size(), 0u);
  InitEventList();
  EXPECT_EQ(list.Capacity(), 20u);
}

TEST(ResponseEvents, SameEventComparesGidChannelAndData) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {1, 2, 4};
  auto e1 = CreateOneEvent(0x0105, 4102, 1, 3, a);
  auto e2 = CreateOneEvent(0x0105, 4103, 1, 3, a);  // the code is not compared
  auto e3 = CreateOneEvent(0x0105, 4102, 1, 3, b);
  auto e4 = CreateOneEvent(0x0106, 4102, 1, 3, a);
  auto e5 = CreateOneEvent(0x0105, 4102, 2, 3, a);
  EXPECT_TRUE(IsSameEvent(*e1, *e2));
  EXPECT_FALSE(IsSameEvent(*e1, *e3));
  EXPECT_FALSE(IsSameEvent(*e1, *e4));
  EXPECT_FALSE(IsSameEvent(*e1, *e5));
}

}  // namespace
