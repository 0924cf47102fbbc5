// The engine's clock on a manual clock: the timer thread's first tick and period, its suspension
// around device events, and the housekeeping cadence with the end of the start-up phase.
#include "engine/scene_tick.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;
using std::chrono::microseconds;

using SceneTickTest = EngineTest;

// A timer whose thread sleeps on the manual clock. Its sleeps are relative, so stopping it moves the
// clock on until the thread has seen the request (also when an assertion ends the test early).
struct ManualTimer {
  ManualTimer(std::function<void()> tick, dravon::ManualClock& c) : timer(std::move(tick)), clock(c) {}
  ~ManualTimer() {
    timer.requestStop();
    auto stopped = std::async(std::launch::async, [this] { timer.stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      clock.advance(std::chrono::seconds(1));
  }
  TickTimer timer;
  dravon::ManualClock& clock;
};

TEST_F(SceneTickTest, FirstTickAfterASecondThenEvery95Milliseconds) {
  std::atomic<int> ticks{0};
  ManualTimer manual([&] { ++ticks; }, clock_);
  TickTimer& timer = manual.timer;
  timer.start();
  struct {
    microseconds advance;
    int ticks;
  } steps[] = {{microseconds(999998), 0}, {microseconds(1), 1}, {microseconds(94999), 1}, {microseconds(1), 2},
               {microseconds(95000), 3}};
  for (const auto& s : steps) {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(s.advance);
    if (s.ticks > 0) {
      ASSERT_TRUE(eventually([&] { return ticks.load() >= s.ticks; }));
    }
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    EXPECT_EQ(ticks.load(), s.ticks) << s.advance.count();
  }
}

TEST_F(SceneTickTest, SuspendKeepsWhatWasLeft) {
  TickTimer timer([] {});
  EXPECT_EQ(timer.suspend(), microseconds(0)) << "nothing pending";
  struct {
    microseconds resumed, pending;
  } cases[] = {{microseconds(40000), microseconds(40000)}, {microseconds(6), microseconds(6)},
               {microseconds(5), microseconds(95000)}, {microseconds(0), microseconds(95000)}};
  for (const auto& c : cases) {
    timer.resume(c.resumed);
    EXPECT_EQ(timer.pending(), c.pending);
    clock_.advance(microseconds(2));
    EXPECT_EQ(timer.suspend(), c.pending - microseconds(2));
    EXPECT_FALSE(timer.pending());
  }
}

TEST_F(SceneTickTest, SuspendWaitsForTheTickInProgress) {
  std::promise<void> inTick, release;
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  ManualTimer manual(
      [&] {
        inTick.set_value();
        release.get_future().wait();
        note("tick done");
      },
      clock_);
  TickTimer& timer = manual.timer;
  timer.start(microseconds(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(microseconds(1));
  inTick.get_future().wait();
  std::thread event([&] {
    timer.suspend();
    note("suspended");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  event.join();
  EXPECT_EQ(order, (std::vector<std::string>{"tick done", "suspended"}));
}

TEST_F(SceneTickTest, HousekeepingEveryTenthTickAndAMinuteStepEverySixtiethCall) {
  SceneTick tick;
  for (int i = 0; i < 9; ++i) tick.do_scene_schedule();
  EXPECT_EQ(tick.watchDogCount(), 0);
  tick.do_scene_schedule();
  EXPECT_EQ(tick.watchDogCount(), 1);
  for (int i = 1; i < 31; ++i) tick.scene_int();
  EXPECT_EQ(gateway_app_star.load(), 1);
  tick.scene_int();
  EXPECT_EQ(gateway_app_star.load(), 0) << "the one-time refresh is done at the 31st call";
  while (tick.watchDogCount() != 60) tick.scene_int();
  EXPECT_EQ(gateway_app_star2.load(), 0);
  tick.scene_int();
  EXPECT_EQ(tick.watchDogCount(), 1) << "the minute step restarts the count";
  EXPECT_EQ(gateway_app_star2.load(), 1) << "start-up ends at the first minute step";
  EXPECT_EQ(abortCount.load(), 1);
  astclockflag = 1;
  tick.scene_int();
  EXPECT_EQ(tick.watchDogCount(), 1) << "a location change runs the minute step at once";
  EXPECT_EQ(astclockflag.load(), 0);
}

TEST_F(SceneTickTest, WithTheStartFlagSetStartUpEndsAtTheFifthMinuteStep) {
  appstart_time_flag = 1;
  SceneTick tick;
  for (int step = 1; step <= 5; ++step) {
    EXPECT_EQ(gateway_app_star2.load(), 0) << step;
    astclockflag = 1;
    tick.scene_int();
  }
  EXPECT_EQ(gateway_app_star2.load(), 1);
  EXPECT_EQ(tick.resettime1440(), 4);
}

}  // namespace
}  // namespace app::test
