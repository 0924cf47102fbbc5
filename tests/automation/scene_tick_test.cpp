// The engine's clock on a manual clock: the timer thread's first tick and period, its suspension
// around device events, the housekeeping cadence with the end of the start-up phase, and the
// scene-command step: which command a taken entry becomes, and at which tick each entry leaves.
#include "engine/scene_tick.h"

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "app/snapshot.h"
#include "app/store.h"
#include "engine/scene_exec.h"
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

TEST(SceneCommandFor, ChoosesByTheChannelsFunctionType) {
  // Device 260 with one channel per function type (chid: functype), value 110 everywhere.
  const std::map<int, int> channels = {{1, 22}, {2, 33}, {3, 24}, {4, 32}, {5, 23}, {6, 34}, {7, 35}, {8, 46},
                                       {9, 47}, {10, 25}, {11, 31}, {12, 36}, {13, 10}, {14, 48}, {15, 26}};
  std::string list;
  for (const auto& [chid, type] : channels)
    list += (list.empty() ? "" : ",") + std::string(R"({"chid":)") + std::to_string(chid) +
            R"(,"functype":)" + std::to_string(type) + "}";
  Owned<GetDev> snapshot = setGetDevice((R"({"device":[{"uid":260,"channel":[)" + list + "]}]}").c_str());
  ASSERT_TRUE(snapshot);
  using C = SceneCommand;
  struct {
    int64_t dev, ch;
    std::optional<SceneCommand> expected;
  } cases[] = {
      {260, 1, C{"getswitch", 260, 1, 110}},           // meter
      {260, 5, C{"getswitch", 260, 5, 110}},           // switch
      {260, 3, C{"switch", 260, 3, 110}},              // dimmer: 110 is a level
      {260, 4, C{"thermostatfan", 260, -1, 110}},      // thermostat commands carry no channel
      {260, 2, C{"thermostatmode", 260, -1, 110}},
      {260, 6, C{"thermostattemp", 260, -1, 110, true}},
      {260, 7, C{"simpleAVcontrol", 260, 7, 110}},
      {260, 8, std::nullopt},                          // the controller's virtual timer channel
      {260, 9, C{"snapshot", 260, 9, 110}},            // camera channel
      {260, 10, C{"switch", 260, 10, 110}},            // siren, door lock, valve, below 22, above 47, curtain
      {260, 11, C{"switch", 260, 11, 110}},
      {260, 12, C{"switch", 260, 12, 110}},
      {260, 13, C{"switch", 260, 13, 110}},
      {260, 14, C{"switch", 260, 14, 110}},
      {260, 15, C{"switch", 260, 15, 110}},
      {260, 99, C{"switch", 260, 99, 110}},            // no such channel: "switch" all the same
      {300, 1, std::nullopt},                          // no such device: nothing
      {0x301, 4, C{"snapshot", 0x301, -1, 110}},       // a camera uid needs no device
      {0x300, 4, std::nullopt},                        // 0x300 itself is no camera
      {kDelayUid, 1, std::nullopt},                    // delay marker
  };
  for (const auto& c : cases) {
    TARGET_Comp entry;
    entry.dev = c.dev;
    entry.ch = c.ch;
    entry.value = 110;
    EXPECT_EQ(sceneCommandFor(entry, snapshot.get()), c.expected) << c.dev << "/" << c.ch;
  }
  TARGET_Comp entry;
  entry.dev = 260;
  entry.ch = 5;
  entry.value = -2;
  EXPECT_EQ(sceneCommandFor(entry, snapshot.get()), (C{"switch", 260, 5, -2})) << "the value keeps its sign";
  EXPECT_EQ(sceneCommandFor(entry, nullptr), std::nullopt) << "no snapshot: no device command";
  entry.dev = 0x301;
  EXPECT_EQ(sceneCommandFor(entry, nullptr), (C{"snapshot", 0x301, -1, -2}));
}

Comp comp(int64_t dev, int64_t value) {
  Comp c;
  c.dev = dev;
  c.value = value;
  c.ch = 1;
  return c;
}

void queueScene(const std::vector<Comp>& comps) {
  Owned<Scene> scene = callocScene();
  for (const Comp& c : comps) listAppend(Owned<Comp>(new Comp(c)), scene->comps);
  doScene(scene.get());
}

std::set<int64_t> queuedDevs() {
  std::set<int64_t> devs;
  std::lock_guard<std::mutex> lock(TheadList_mutex);
  for (const auto& t : TheadListHead) devs.insert(t->dev);
  return devs;
}

// Ticks of 95 ms from the moment the scenes are queued (offset 0) on a fresh tick; which entry each
// tick takes (by its device) and when the send flag falls, in ms after queuing.
TEST_F(SceneTickTest, EachCommandLeavesAtTheFirstWorkingTickAtOrAfterItsDueTime) {
  struct {
    const char* name;
    std::vector<std::vector<Comp>> scenes;
    std::vector<std::pair<int64_t, int>> taken;  // device, offset
    int flagDown;
    bool nearWrap = false;         // queued at 999,999.700 s of the engine's clock
    std::pair<int, int> held{0, 0};  // ticks that do not run: the tick held up by an event
  } cases[] = {
      // Working ticks every second tick (95, 285, 475, ...); the first one only resynchronises.
      {"three comps", {{comp(260, 1), comp(261, 1), comp(262, 1)}}, {{260, 285}, {261, 475}, {262, 665}}, 1805},
      {"three comps before the wrap", {{comp(260, 1), comp(261, 1), comp(262, 1)}}, {{260, 285}, {261, 475}, {262, 665}},
       1805, true},
      {"two due together", {{comp(260, 1)}, {comp(261, 1)}}, {{260, 285}, {261, 475}}, 1425},
      {"a 3 s delay", {{comp(260, 1), comp(kDelayUid, 30), comp(261, 1)}}, {{260, 285}, {kDelayUid, 3325}, {261, 3515}},
       4655},
      {"no comps", {{}}, {}, 1235},
      // 100 ms: every tick works.
      {"step 100 ms", {{comp(kStepIntervalUid, 1), comp(260, 1), comp(261, 1)}}, {{260, 190}, {261, 285}}, 1330},
      // 9900 ms: every 99th tick works (the 99th at 9310 ms).
      {"step 9900 ms", {{comp(kStepIntervalUid, 99), comp(260, 1)}}, {{260, 18715}}, 28120},
      // Held from 380 to 1235 ms: the first working tick after takes only what is overdue by more
      // than the pause.
      {"held up", {{comp(260, 1), comp(261, 1), comp(262, 1)}}, {{260, 285}, {261, 1425}, {262, 1615}}, 1805, false,
       {4, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nearWrap) clock_.advance(std::chrono::milliseconds(msSince(999999700, tid_ms_timestamp())));
    const uint32_t start = tid_ms_timestamp();
    for (const auto& scene : c.scenes) queueScene(scene);
    SceneTick tick;
    std::vector<std::pair<int64_t, int>> taken;
    int flagDown = -1;
    for (int k = 0; k < 400 && flagDown < 0; ++k, clock_.advance(std::chrono::milliseconds(95))) {
      if (k >= c.held.first && k <= c.held.second && c.held.second > 0) continue;
      std::set<int64_t> before = queuedDevs();
      tick.do_scene_schedule();
      const int at = msDiff(tid_ms_timestamp(), start);
      for (int64_t dev : before)
        if (!queuedDevs().count(dev)) taken.emplace_back(dev, at);
      if (sceneQueue.scene_send_flag == 0) flagDown = at;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(flagDown, c.flagDown);
    EXPECT_EQ(sceneQueue.scene_time_index.load(), 200) << "the step interval returns to 200 ms";
    sceneQueue.reset();
  }
}

TEST_F(SceneTickTest, WithoutAPendingSceneTheTickOnlyCounts) {
  queueScene({comp(260, 1)});
  sceneQueue.scene_send_flag = 0;
  SceneTick tick;
  for (int k = 0; k < 20; ++k, clock_.advance(std::chrono::milliseconds(95))) tick.do_scene_schedule();
  EXPECT_EQ(queuedDevs(), std::set<int64_t>{260});
  EXPECT_EQ(tick.last_tid_ms_timestamp(), 0u) << "no working tick";
  EXPECT_EQ(tick.watchDogCount(), 2) << "the housekeeping step still runs every tenth tick";
}

// Scene runs on several threads while the tick takes: every command leaves once, the flag falls.
TEST_F(SceneTickTest, ScenesFromManyThreadsAllLeave) {
  constexpr int kThreads = 4, kScenes = 25, kComps = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int s = 0; s < kScenes; ++s) {
        Owned<Scene> scene = callocScene();
        for (int i = 0; i < kComps; ++i) listAppend(Owned<Comp>(new Comp(comp(600 + i, i))), scene->comps);
        Owned<Scene> copy = copyScene(scene.get());
        doScene(copy.get());
      }
    });
  SceneTick tick;
  std::atomic<bool> queuing{true};
  std::thread ticker([&] {
    while (queuing || sceneQueue.scene_send_flag == 1) {
      tick.do_scene_schedule();
      clock_.advance(std::chrono::milliseconds(95));
    }
  });
  for (auto& t : threads) t.join();
  queuing = false;
  ticker.join();
  EXPECT_TRUE(queuedDevs().empty());
  EXPECT_EQ(sceneQueue.scene_send_flag.load(), 0);
}

}  // namespace
}  // namespace app::test
