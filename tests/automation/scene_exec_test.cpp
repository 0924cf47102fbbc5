// Scene execution on a manual clock: the timed commands a scene becomes (due times, positions,
// values), the step-interval and delay comps, several scenes on one list, last_time and its window,
// and scenes queued just before the millisecond clock wraps.
#include "engine/scene_exec.h"

#include <vector>

#include "app/store.h"
#include "engine_fixture.h"

namespace app::test {
namespace {

// One queued command as the tests compare it: due time relative to when the scene was queued.
struct Queued {
  int32_t No;
  int64_t dev;
  int32_t value;
  int64_t due;
  bool operator==(const Queued& o) const { return No == o.No && dev == o.dev && value == o.value && due == o.due; }
};
std::ostream& operator<<(std::ostream& os, const Queued& q) {
  return os << "{No " << q.No << ", dev " << q.dev << ", value " << q.value << ", due +" << q.due << "}";
}

Comp comp(int64_t dev, int64_t value, int64_t ch = 1) {
  Comp c;
  c.dev = dev;
  c.value = value;
  c.ch = ch;
  return c;
}

Owned<Scene> sceneOf(const std::vector<Comp>& comps, int64_t id = 0) {
  Owned<Scene> scene = callocScene();
  scene->ID = id;
  for (const Comp& c : comps) listAppend(Owned<Comp>(new Comp(c)), scene->comps);
  return scene;
}

class SceneExec : public EngineTest {
 protected:
  // The commands on TheadListHead, in list order, due times counted from `start`.
  std::vector<Queued> queued(uint32_t start) {
    std::vector<Queued> out;
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& t : TheadListHead) out.push_back({t->No, t->dev, t->value, msDiff(t->timer, start)});
    return out;
  }
  void clearQueue() {
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    freeTARGETComps(TheadListHead);
  }
};

TEST_F(SceneExec, CompsBecomeCommandsOneStepApart) {
  struct {
    const char* name;
    std::vector<Comp> comps;
    std::vector<Queued> expected;
    int32_t interval;  // the step interval afterwards
  } cases[] = {
      // The worked timing: the 505 comp counts as a position and sets 300 ms for K3.
      {"worked timing",
       {comp(260, 255), comp(kDelayUid, 5), comp(261, 0), comp(kStepIntervalUid, 3), comp(262, 40)},
       {{1, 260, 255, 200}, {2, kDelayUid, 5, 700}, {3, 261, 0, 900}, {5, 262, 40, 1200}},
       300},
      {"a 3 s delay", {comp(260, 1), comp(kDelayUid, 30), comp(261, 2)},
       {{1, 260, 1, 200}, {2, kDelayUid, 30, 3200}, {3, 261, 2, 3400}}, 200},
      {"505 with 0", {comp(kStepIntervalUid, 0), comp(260, 1)}, {{2, 260, 1, 200}}, 200},
      {"505 with 1", {comp(kStepIntervalUid, 1), comp(260, 1)}, {{2, 260, 1, 100}}, 100},
      {"505 with 5", {comp(kStepIntervalUid, 5), comp(260, 1)}, {{2, 260, 1, 500}}, 500},
      {"505 with 99", {comp(kStepIntervalUid, 99), comp(260, 1)}, {{2, 260, 1, 9900}}, 9900},
      {"505 with 100", {comp(kStepIntervalUid, 100), comp(260, 1)}, {{2, 260, 1, 200}}, 200},
      {"505 with -3", {comp(kStepIntervalUid, -3), comp(260, 1)}, {{2, 260, 1, 200}}, 200},
      {"values keep their low 32 bits", {comp(260, 0x100000005LL), comp(261, -1)}, {{1, 260, 5, 200}, {2, 261, -1, 400}}, 200},
      {"a camera is queued like a device", {comp(0x301, 1, -1)}, {{1, 0x301, 1, 200}}, 200},
      {"no comps", {}, {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sceneQueue.reset();
    const uint32_t start = tid_ms_timestamp();
    Owned<Scene> scene = sceneOf(c.comps);
    doScene(scene.get());
    EXPECT_EQ(queued(start), c.expected);
    EXPECT_EQ(sceneQueue.scene_time_index.load(), c.interval);
    EXPECT_EQ(sceneQueue.scene_send_flag.load(), 1) << "raised also for a scene without commands";
    EXPECT_EQ(scene_device_number_total.load(), static_cast<int32_t>(c.comps.size()));
    const int64_t last = c.expected.empty() ? 0 : c.expected.back().due;
    EXPECT_EQ(msDiff(sceneQueue.last_time, start), last);
    if (!c.expected.empty()) {  // copied with each queued command
      EXPECT_EQ(sceneQueue.json_last_time.load(), static_cast<int64_t>(sceneQueue.last_time.load()));
    }
    clearQueue();
    clock_.advance(std::chrono::seconds(200));
  }
}

TEST_F(SceneExec, AStepIntervalCompAloneSetsTheIntervalForTheNextScene) {
  const uint32_t start = tid_ms_timestamp();
  doScene(sceneOf({comp(kStepIntervalUid, 5)}).get());
  EXPECT_TRUE(queued(start).empty());
  EXPECT_EQ(sceneQueue.scene_send_flag.load(), 1);
  doScene(sceneOf({comp(260, 1), comp(261, 1)}).get());
  EXPECT_EQ(queued(start), (std::vector<Queued>{{1, 260, 1, 500}, {2, 261, 1, 1000}}));
}

TEST_F(SceneExec, ScenesInterleaveOnOneListInOrderOfQueuing) {
  const uint32_t start = tid_ms_timestamp();
  doScene(sceneOf({comp(260, 1), comp(261, 1), comp(262, 1)}).get());
  clock_.advance(std::chrono::milliseconds(100));
  doScene(sceneOf({comp(263, 1)}).get());
  EXPECT_EQ(queued(start), (std::vector<Queued>{{1, 260, 1, 200}, {2, 261, 1, 400}, {3, 262, 1, 600}, {1, 263, 1, 300}}));
  EXPECT_EQ(msDiff(sceneQueue.last_time, start), 600) << "the larger due time stays";
}

TEST_F(SceneExec, LastTimeFarAheadOrBehindIsForgotten) {
  struct {
    int64_t lastTime;  // relative to now
    int64_t after;     // last_time after a one-comp scene, relative to now
  } cases[] = {{150000, 200}, {120001, 200}, {120000, 120000}, {100000, 100000}, {100, 200}, {-5000, 200}};
  for (const auto& c : cases) {
    const uint32_t now = tid_ms_timestamp();
    sceneQueue.last_time = msAdd(now, c.lastTime);
    doScene(sceneOf({comp(260, 1)}).get());
    EXPECT_EQ(msDiff(sceneQueue.last_time, now), c.after) << c.lastTime;
    clearQueue();
    clock_.advance(std::chrono::seconds(1));
  }
}

TEST_F(SceneExec, DueTimesRunOnAcrossTheClocksWrap) {
  // To 999,999.900 s on the engine's clock: 100 ms before it starts again at 0.
  clock_.advance(std::chrono::milliseconds(msSince(999999900, tid_ms_timestamp())));
  ASSERT_EQ(tid_ms_timestamp(), 999999900u);
  doScene(sceneOf({comp(260, 1), comp(261, 1)}).get());
  std::vector<uint32_t> timers;
  {
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& t : TheadListHead) timers.push_back(t->timer);
  }
  EXPECT_EQ(timers, (std::vector<uint32_t>{100, 300}));
  EXPECT_EQ(sceneQueue.last_time.load(), 300u) << "300 after the wrap is later than 999,999,900";
  EXPECT_EQ(sceneQueue.json_last_time.load(), 300);
}

TEST_F(SceneExec, ANullSceneChangesNothing) {
  doScene(nullptr);
  doScene_next(nullptr);
  EXPECT_TRUE(queued(0).empty());
  EXPECT_EQ(sceneQueue.scene_send_flag.load(), 0);
  EXPECT_EQ(sceneQueue.last_time.load(), 0u);
}

TEST_F(SceneExec, TheDelayFlagDescribesTheLastScene) {
  doScene(sceneOf({comp(260, 1), comp(kDelayUid, 3)}).get());
  EXPECT_EQ(sceneQueue.scene_has_delay.load(), 1);
  doScene(sceneOf({comp(260, 1)}).get());
  EXPECT_EQ(sceneQueue.scene_has_delay.load(), 0);
}

}  // namespace
}  // namespace app::test
