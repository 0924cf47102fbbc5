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

// A wake() that finds nobody asleep ends the next sleep at once; one that comes during a sleep ends
// it early.
template <class C>
void WakeEndsSleeps(C& clock) {
  const auto before = clock.now();
  clock.wake();
  clock.sleep_for(1h);
  EXPECT_LT(clock.now() - before, 10min);

  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(1h);
    woke = true;
  });
  while (!woke) {  // the sleeper may not be asleep yet
    clock.wake();
    std::this_thread::sleep_for(5ms);
  }
  sleeper.join();
  EXPECT_LT(clock.now() - before, 10min);
}

TEST(ManualClock, WakeEndsSleepsBeforeTheirTime) {
  dravon::ManualClock clock;
  WakeEndsSleeps(clock);
  EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::nanoseconds(0));
}

TEST(SystemClock, WakeEndsSleepsBeforeTheirTime) {
  dravon::SystemClock clock;
  WakeEndsSleeps(clock);
}

// An interrupt ends its own sleeper's sleep at once, or the next sleep when it comes first, and
// leaves other sleepers and wake() apart.
template <class C>
void InterruptEndsOneSleep(C& clock) {
  const auto before = clock.now();
  dravon::SleepInterrupt mine, other;
  clock.interrupt(mine);
  EXPECT_TRUE(clock.sleep_interruptible(1h, mine));
  EXPECT_FALSE(mine.raised());

  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    EXPECT_TRUE(clock.sleep_interruptible(1h, mine));
    woke = 1;
  });
  clock.interrupt(other);
  clock.wake();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 0) << "another interrupt and wake() leave it asleep";
  clock.interrupt(mine);
  sleeper.join();
  EXPECT_LT(clock.now() - before, 10min);
  EXPECT_TRUE(other.raised());
}

TEST(ManualClock, InterruptEndsOneSleep) {
  dravon::ManualClock clock;
  InterruptEndsOneSleep(clock);
  dravon::SleepInterrupt in;
  std::thread sleeper([&] { EXPECT_FALSE(clock.sleep_interruptible(2s, in)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1)) << "an interruptible sleeper counts as one";
  clock.advance(2s);
  sleeper.join();
}

TEST(SystemClock, InterruptEndsOneSleep) {
  dravon::SystemClock clock;
  InterruptEndsOneSleep(clock);
  dravon::SleepInterrupt in;
  EXPECT_FALSE(clock.sleep_interruptible(1ms, in));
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

// wait_until ends when the condition is notified (the manual clock standing still) or when the
// clock reaches the deadline, whichever comes first.
TEST(ManualClock, WaitUntilEndsOnTheConditionOrTheDeadline) {
  dravon::ManualClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool ready = false;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    result = clock.wait_until(lock, cv, clock.now() + 1s, [&] { return ready; }) ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(35ms);
  {
    std::lock_guard<std::mutex> g(mutex);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::nanoseconds(35ms));

  ready = false;
  result = -1;
  std::thread timeout([&] {
    std::unique_lock<std::mutex> lock(mutex);
    result = clock.wait_until(lock, cv, clock.now() + 100ms, [&] { return ready; }) ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(99ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1) << "woke before its deadline";
  clock.advance(1ms);
  timeout.join();
  EXPECT_EQ(result, 0);
}

TEST(SystemClock, WaitUntilEndsOnTheConditionOrTheDeadline) {
  dravon::SystemClock clock;
  std::mutex mutex;
  std::condition_variable_any cv;
  bool ready = false;
  std::unique_lock<std::mutex> lock(mutex);
  const auto start = clock.now();
  EXPECT_FALSE(clock.wait_until(lock, cv, start + 20ms, [&] { return ready; }));
  EXPECT_GE(clock.now() - start, 20ms);
  std::thread notifier([&] {
    std::lock_guard<std::mutex> g(mutex);
    ready = true;
    cv.notify_all();
  });
  EXPECT_TRUE(clock.wait_until(lock, cv, clock.now() + 1h, [&] { return ready; }));
  lock.unlock();
  notifier.join();
}
