// Response events and the daemon's event list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dravon/clock.h"
#include "model/events.h"

namespace {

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
  EXPECT_EQ(GetEventListCapacity(), 20u);
  for (uint16_t i = 1; i <= 21; ++i) AddEventToList(CreateOneEvent(i, 5002, 0, 0, nullptr));
  ResponseEvent first, last;
  ASSERT_TRUE(GetEventFromList(0, &first));
  ASSERT_TRUE(GetEventFromList(19, &last));
  EXPECT_EQ(first.gid, 2);
  EXPECT_EQ(last.gid, 21);
  EXPECT_FALSE(GetEventFromList(20, &last));

  SetEventListCapacity(5);
  AddEventToList(CreateOneEvent(22, 5002, 0, 0, nullptr));
  ASSERT_TRUE(GetEventFromList(4, &last));
  EXPECT_EQ(last.gid, 22);
  EXPECT_FALSE(GetEventFromList(5, &last));

  FreeEventList();
  EXPECT_FALSE(EventListExists());
  AddEventToList(CreateOneEvent(23, 5002, 0, 0, nullptr));  // no list: nothing kept
  EXPECT_FALSE(GetEventFromList(0, &first));
  InitEventList();
  EXPECT_EQ(GetEventListCapacity(), 20u);
  EXPECT_FALSE(GetEventFromList(0, &first));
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
