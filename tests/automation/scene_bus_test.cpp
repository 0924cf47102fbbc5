// Scenes run over the bus against the controller daemon's stand-in: "doscene" gives the start
// status, the built-in siren and then one "command" signal per working tick, each at the first
// working tick at or after its due time; the start-status rule; the alarm's disarm and the store's
// reload run their scenes through the same path.
#include <algorithm>
#include <string>
#include <vector>

#include "app/config_json.h"
#include "app/store.h"
#include "engine/scene_exec.h"
#include "engine/scene_tick.h"
#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;

constexpr const char* kApp = "com.DravonTech.app";

class SceneBus : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    controller_->setDevices("[" + fakeDevice(260, "01010101", {{1, 23, "Lamp"}}) + "," +
                            fakeDevice(262, "01010102", {{1, 22, "Plug"}}) + "," +
                            fakeDevice(264, "01010103", {{1, 24, "Dimmer"}}) + "," +
                            fakeDevice(265, "01010104", {{1, 31, "Lock"}, {2, 33, "Mode"}}) + "," +
                            fakeDevice(266, "01010105", {{1, 34, "Setpoint"}}) + "]");
    startService();
    updateAllDev();
  }

  // A text on the daemon's sending connection, after everything it sent before.
  void mark(const std::string& text) { dbus_signal_json_command(text); }
  // The "command" signals up to and including the marker `last`.
  std::vector<std::string> signalsUpTo(const std::string& last) {
    std::vector<std::string> got;
    eventually([&] {
      got = controller_->commandSignals();
      return !got.empty() && got.back() == last;
    });
    return got;
  }
  // Ticks of 95 ms from now on until `untilMs` has passed, with a marker "tick <ms>" after each
  // working tick (ms counted from `start`).
  void runTicks(SceneTick& tick, uint32_t start, int untilMs) {
    for (int at = 0; at <= untilMs; at = msDiff(tid_ms_timestamp(), start)) {
      uint32_t before = tick.last_tid_ms_timestamp();
      tick.do_scene_schedule();
      if (tick.last_tid_ms_timestamp() != before) mark("tick " + std::to_string(at));
      clock_.advance(std::chrono::milliseconds(95));
    }
  }
};

std::string cmd(const char* name, int uid, int chid, int val) {
  return deviceCommandText(name, uid, chid, val);
}

TEST_F(SceneBus, DosceneSendsTheStartStatusTheSirenThenOneCommandPerWorkingTick) {
  ASSERT_EQ(parseAll(R"({"scenes":[{"title":"Evening","ID":7,"buildinSiren":{"siren_type":2},"comps":[
      {"target":{"dev":260,"if":0,"ch":1},"value":255},
      {"target":{"dev":262,"if":0,"ch":1},"value":110},
      {"target":{"dev":264,"if":0,"ch":1},"value":40},
      {"target":{"dev":265,"if":0,"ch":2},"value":3},
      {"target":{"dev":266,"if":0,"ch":1},"value":215},
      {"target":{"dev":265,"if":0,"ch":1},"value":255}]}]})"),
            1);
  EXPECT_EQ(ask<std::string>(kApp, "doscenemode", std::string("1")), "1");
  // From here the controller answers no method call: "thermostattemp" waits out its time-out.
  controller_->setSilent(true);
  const uint32_t start = tid_ms_timestamp();
  EXPECT_EQ(ask<std::string>(kApp, "doscene", std::string("Evening")), "Evening");
  mark("queued");
  ASSERT_EQ(signalsUpTo("queued"), (std::vector<std::string>{cmd("set_s_sta_num", 511, 7, 1), sysSoundText(2), "queued"}));

  SceneTick tick;
  runTicks(tick, start, 3000);
  std::vector<std::string> working;
  for (int at = 95; at <= 2565; at += 190) working.push_back("tick " + std::to_string(at));
  std::vector<std::string> expected = {cmd("set_s_sta_num", 511, 7, 1), sysSoundText(2), "queued", working[0],
                                       cmd("switch", 260, 1, 255),        working[1],  // due 200
                                       cmd("getswitch", 262, 1, 110),     working[2],  // due 400
                                       cmd("switch", 264, 1, 40),         working[3],  // due 600
                                       cmd("thermostatmode", 265, -1, 3), working[4],  // due 800
                                       /* the method call, due 1000 */    working[5],
                                       cmd("switch", 265, 1, 255)};                    // due 1200
  expected.insert(expected.end(), working.begin() + 6, working.end());
  EXPECT_EQ(signalsUpTo(working.back()), expected);
  EXPECT_EQ(sceneQueue.scene_send_flag.load(), 0) << "down 1200 ms after the last due time";
  std::vector<std::string> calls = controller_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), temperatureCommandText("thermostattemp", 266, -1, 215)), 1);
}

TEST_F(SceneBus, StartStatusOnlyWithTheCheckOnAndWithoutADelay) {
  struct {
    const char* name;
    int checkReply;
    int64_t id;
    bool delay;
    std::vector<std::string> sent;
  } cases[] = {
      {"ID 7", 1, 7, false, {cmd("set_s_sta_num", 511, 7, 1)}},
      {"no ID (a copy)", 1, 0, false, {cmd("set_s_sta_num", 511, 99, 1)}},
      {"low 32 bits of the ID", 1, 0x100000007LL, false, {cmd("set_s_sta_num", 511, 7, 1)}},
      {"negative ID: no chid", 1, -5, false, {cmd("set_s_sta_num", 511, -1, 1)}},
      {"with a delay", 1, 7, true, {}},
      {"check off", 0, 7, false, {}},
  };
  for (const auto& c : cases) {
    Check_reply = c.checkReply;
    Owned<Scene> scene = callocScene();
    scene->ID = c.id;
    Owned<Comp> k = callocComp();
    k->dev = c.delay ? kDelayUid : 260;
    k->value = 1;
    listAppend(std::move(k), scene->comps);
    controller_->clear();
    doScene(scene.get());
    mark(c.name);
    std::vector<std::string> expected = c.sent;
    expected.push_back(c.name);
    EXPECT_EQ(signalsUpTo(c.name), expected) << c.name;
  }
  // The scene that "doscene" finds in the list has its ID; a macro's copy has none.
  Check_reply = 1;
  ASSERT_EQ(parseAll(R"({"scenes":[{"title":"Seven","ID":7,"comps":[{"target":{"dev":260,"if":0,"ch":1},"value":1}]}]})"), 1);
  controller_->clear();
  EXPECT_EQ(ask<std::string>(kApp, "doscene", std::string("Seven")), "Seven");
  {
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    Owned<Scene> copy = copyScene(searchScene(scenesListHead, "Seven"));
    doScene(copy.get());
  }
  mark("end");
  EXPECT_EQ(signalsUpTo("end"),
            (std::vector<std::string>{cmd("set_s_sta_num", 511, 7, 1), cmd("set_s_sta_num", 511, 99, 1), "end"}));
  // An unknown title comes back and runs nothing.
  auto queued = [] {
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    return TheadListHead.size();
  };
  const size_t before = queued();
  EXPECT_EQ(ask<std::string>(kApp, "doscene", std::string("Nothing")), "Nothing");
  EXPECT_EQ(queued(), before);
}

// The disarm of the alarm and the store's reload replay a pending alarm restore as a scene run.
TEST_F(SceneBus, DisarmAndReloadRunTheirScenes) {
  auto pendingRestore = [](int64_t dev) {
    Owned<HomeSceneResume> resume = callocHomeSceneResume();
    resume->scene = callocScene();
    Owned<Comp> k = callocComp();
    k->dev = dev;
    k->ch = 1;
    listAppend(std::move(k), resume->scene->comps);
    std::lock_guard<std::mutex> lock(homeSceneResumeList_mutex);
    listAppend(std::move(resume), resumeHomeSceneListHead);
  };
  auto queuedDevs = [] {
    std::vector<int64_t> devs;
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& t : TheadListHead) devs.push_back(t->dev);
    return devs;
  };
  pendingRestore(264);
  EXPECT_EQ(ask<int32_t>("com.DravonTech.switch.app", "setHomeScene", int32_t{0}), 1);
  EXPECT_EQ(queuedDevs(), std::vector<int64_t>{264});
  EXPECT_EQ(sceneQueue.scene_send_flag.load(), 1);

  pendingRestore(266);
  engine_.doScene(resumeHomeSceneListHead.front()->scene.get());
  EXPECT_EQ(queuedDevs(), (std::vector<int64_t>{264, 266}));
}

}  // namespace
}  // namespace app::test
