// The injectable clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dravon/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeIsReached) {
  dravon::ManualClock clock(std::chrono::system_clock::time_point(1000s));
  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    clock.sleep_for(100ms);
    woke = 1;
    clock.sleep_for(1s);
    woke = 2;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(99ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 0);
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(woke, 1);
  clock.advance(5s);
  sleeper.join();
  EXPECT_EQ(woke, 2);
  EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::nanoseconds(5100ms));
  EXPECT_EQ(clock.wall(), std::chrono::system_clock::time_point(1000s + 5100ms));
}

TEST(Clock, InstalledClockReplacesTheSystemClock) {
  dravon::ManualClock manual;
  EXPECT_NE(&dravon::Clock::get(), &manual);
  dravon::Clock::install(&manual);
  EXPECT_EQ(&dravon::Clock::get(), &manual);
  dravon::Clock::install(nullptr);
  EXPECT_NE(&dravon::Clock::get(), &manual);
}

}  // namespace
