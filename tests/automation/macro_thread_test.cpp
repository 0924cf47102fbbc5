// Macro threads in virtual time against the controller daemon's stand-in: the scene at the end of
// the trigger delay, the restore after the macro's duration by the last thread, repeated triggers,
// restore values by duration type, the built-in siren, passed-on sensor values, and the pushes.
#include "engine/macro_thread.h"

#include <thread>

#include "app/snapshot.h"
#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/push.h"
#include "engine_bus_fixture.h"
#include "process.h"
#include "push_standins.h"

namespace app::test {
namespace {

using dravon::test::eventually;
using std::chrono::milliseconds;
using std::chrono::seconds;

using Queued = std::vector<std::pair<int64_t, int32_t>>;  // (dev, value) of the timed commands

class MacroThreads : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dbus_conn = &env_->client();
    // Dimmer 300 at 30, switch 301 on.
    const std::string devices = "[" + fakeDevice(300, "01010101", {{1, 24, "Lamp", 0, 0, 30}}) + "," +
                                fakeDevice(301, "01010102", {{1, 23, "Plug", 0, 0, 255}}) + "]";
    controller_->setDevices(devices);
    std::lock_guard<std::mutex> lock(allDevs_mutex);
    allDev = setGetDevice((R"({"device":)" + devices + "}").c_str());
  }
  void TearDown() override {
    EXPECT_TRUE(idle());
    EXPECT_TRUE(eventually([] { return !pushThreadRunningNow(); }));
    EngineBusTest::TearDown();
  }

  void macro(const std::string& json) { ASSERT_EQ(parseAll(R"({"macros":[)" + json + "]}"), 1); }

  // Starts a thread of the macro as device-event handling does, triggered by `channel`.
  void trigger(const std::string& title, const GetDev_channel& channel) {
    Owned<TriggerThrData> data = callocTriggerThrData();
    {
      std::lock_guard<std::mutex> lock(macroList_mutex);
      data->macro = copyMacro(searchMacro(macrosListHead, title.c_str()));
    }
    data->channel = copyGetDev_dev_channel(&channel);
    data->dev = callocGetDev_dev();
    std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
    std::thread(doSceneThread, listAppend(std::move(data), doSceneThrListHead)).detach();
  }
  static GetDev_channel sensor(int64_t value) {
    GetDev_channel c;
    c.chid = 1;
    c.functype = 11;
    c.name = "Sensor";
    c.sensorvalue = value;
    return c;
  }

  // Moves the clock on once `sleepers` threads wait on it.
  void advance(std::chrono::nanoseconds d, int sleepers = 1) {
    ASSERT_TRUE(clock_.wait_for_sleepers(sleepers));
    clock_.advance(d);
  }
  // The timed commands queued since the last call.
  static Queued taken() {
    Queued out;
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& c : TheadListHead) out.emplace_back(c->dev, c->value);
    TheadListHead.clear();
    return out;
  }
  static size_t threads() {
    std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
    return doSceneThrListHead.size();
  }
  static bool active(const std::string& title) {
    std::lock_guard<std::mutex> lock(resumeSceneList_mutex);
    return searchResumeScene(resumeSceneListHead, title.c_str()) != nullptr;
  }
  // Every macro thread has ended and no macro is active.
  static bool idle() {
    return eventually([] {
      std::lock_guard<std::mutex> lock(resumeSceneList_mutex);
      return threads() == 0 && resumeSceneListHead.empty();
    });
  }
  size_t macroEvents() {
    dbus_signal_event("flushed", "MacroEvent");
    EXPECT_TRUE(eventually([&] {
      auto s = controller_->eventLogSignals("MacroEvent");
      return !s.empty() && s.back() == "flushed";
    }));
    size_t n = controller_->eventLogSignals("MacroEvent").size() - 1;
    controller_->clear();
    return n;
  }
};

constexpr const char* kDimTo60 = R"("scene":{"title":"Dim","comps":[{"target":{"dev":300,"if":0,"ch":1},"value":60}]})";

TEST_F(MacroThreads, RunsAtOnceAndRestoresAfterItsDuration) {
  macro(R"({"title":"M","enabled":1,"duration":10,"duration_type":0,"triggers":[{"target":{"dev":5,"if":0,"ch":1}}],)" +
        std::string(kDimTo60) + "}");
  trigger("M", sensor(1));
  advance(milliseconds(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // in its duration
  EXPECT_EQ(taken(), (Queued{{300, 60}}));
  EXPECT_TRUE(active("M"));
  EXPECT_EQ(macroEvents(), 1u);
  {
    std::lock_guard<std::mutex> lock(macroEventLog_mutex);
    ASSERT_EQ(macroEventLogListHead.size(), 1u);
    EXPECT_EQ(macroEventLogListHead.front()->name, std::optional<std::string>("M"));
    EXPECT_EQ(macroEventLogListHead.front()->scene, std::optional<std::string>("Dim"));
  }
  advance(seconds(10) - milliseconds(1));
  EXPECT_TRUE(taken().empty());
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(idle());
  EXPECT_EQ(taken(), (Queued{{300, 30}})) << "the value the dimmer had before";
  EXPECT_EQ(macroEvents(), 0u);
}

TEST_F(MacroThreads, ASecondTriggerKeepsTheMacroActiveAndMovesTheRestore) {
  PushStandIns senders;
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"android"}]})"), 1);
  tutkUUID.set("UUID");
  macro(R"({"title":"M","enabled":1,"duration":10,"enabled_notifications":["pns"],
    "triggers":[{"target":{"dev":5,"if":0,"ch":1}}],)" + std::string(kDimTo60) + "}");
  trigger("M", sensor(1));
  advance(milliseconds(1));
  advance(seconds(5));
  EXPECT_EQ(taken(), (Queued{{300, 60}}));
  trigger("M", sensor(2));
  ASSERT_TRUE(eventually([] { return threads() == 1; })) << "the first thread is woken and ends";
  EXPECT_TRUE(active("M"));
  advance(milliseconds(1));
  advance(seconds(5));  // where the first thread's duration would have ended
  EXPECT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(active("M"));
  clock_.advance(seconds(5));  // 10 s after the second trigger
  ASSERT_TRUE(idle());
  EXPECT_EQ(taken(), (Queued{{300, 30}}));
  EXPECT_EQ(macroEvents(), 1u) << "no second run";
  ASSERT_TRUE(eventually([] { return !pushThreadRunningNow(); }));
  EXPECT_EQ(senders.calls().size(), 1u) << "no second push";
}

TEST_F(MacroThreads, TriggerDelaysEndEarlyForANewerTrigger) {
  macro(R"({"title":"M","enabled":1,"duration":0,"triggers":[{"target":{"dev":5,"if":0,"ch":1},"duration":30}],)" +
        std::string(kDimTo60) + "}");
  trigger("M", sensor(1));
  advance(seconds(10));
  trigger("M", sensor(1));
  ASSERT_TRUE(eventually([] { return threads() == 1; })) << "the older one is outdated and ends";
  EXPECT_TRUE(taken().empty());
  advance(seconds(30));
  ASSERT_TRUE(idle());
  EXPECT_EQ(taken(), (Queued{{300, 60}})) << "one run, 30 s after the newest trigger; duration 0: no restore";
}

TEST_F(MacroThreads, RestoreValuesByDurationType) {
  struct {
    int type;
    int32_t restored;
  } cases[] = {{0, 30}, {1, 0}, {2, 99}, {7, 60}};
  for (const auto& c : cases) {
    const std::string title = "T" + std::to_string(c.type);
    macro(R"({"title":")" + title + R"(","enabled":1,"duration":1,"duration_type":)" + std::to_string(c.type) +
          R"(,"triggers":[{"target":{"dev":5,"if":0,"ch":1}}],)" + kDimTo60 + "}");
    trigger(title, sensor(1));
    advance(milliseconds(1));
    advance(seconds(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(taken(), (Queued{{300, 60}, {300, c.restored}})) << c.type;
  }
}

TEST_F(MacroThreads, TheBuiltInSirenIsSwitchedOffByTheRestore) {
  macro(R"({"title":"S","enabled":1,"duration":2,"triggers":[{"target":{"dev":5,"if":0,"ch":1}}],
    "scene":{"title":"Siren","buildinSiren":{"siren_type":3},"comps":[{"target":{"dev":300,"if":0,"ch":1},"value":60}]}})");
  trigger("S", sensor(1));
  advance(milliseconds(1));
  advance(seconds(2));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(eventually([&] { return controller_->commandSignals().size() >= 2; }));
  std::vector<std::string> sounds;
  for (const std::string& s : controller_->commandSignals())
    if (s.find("syssound") != std::string::npos) sounds.push_back(s);
  EXPECT_EQ(sounds, (std::vector<std::string>{sysSoundText(3), sysSoundText(0)}));
}

TEST_F(MacroThreads, ThresholdMinusOnePassesTheSensorValueOn) {
  macro(R"({"title":"P","enabled":1,"duration":0,"triggers":[{"target":{"dev":5,"if":0,"ch":1},"threshold":-1}],
    "scene":{"title":"Pass","comps":[{"target":{"dev":505,"if":0,"ch":0},"value":5},
      {"target":{"dev":300,"if":0,"ch":1},"value":60},{"target":{"dev":512,"if":0,"ch":0},"value":10},
      {"target":{"dev":301,"if":0,"ch":1},"value":255}]}})");
  struct {
    int64_t sensorValue;
    int32_t sent;
  } cases[] = {{101, 100}, {102, 0}, {42, 42}};
  for (const auto& c : cases) {
    trigger("P", sensor(c.sensorValue));
    advance(milliseconds(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(taken(), (Queued{{300, c.sent}, {512, 10}, {301, c.sent}})) << c.sensorValue;
  }
}

TEST_F(MacroThreads, OnePushPerPnsSlotAfterItsStatusCommand) {
  PushStandIns senders;
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"android"}],
    "targetNames":{"0.5.1":"Front door"},"rooms":[{"title":"Hall","targets":[{"dev":5,"if":0,"ch":1}]}]})"),
            1);
  tutkUUID.set("UUID");
  macro(R"({"title":"N","enabled":1,"duration":1,"enabled_notifications":["email","pns"],
    "triggers":[{"target":{"dev":5,"if":0,"ch":1}}],)" + std::string(kDimTo60) + "}");
  trigger("N", sensor(1));
  advance(milliseconds(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  {
    std::lock_guard<std::mutex> lock(resumeSceneList_mutex);
    ASSERT_EQ(resumeSceneListHead.size(), 1u);
    EXPECT_EQ(resumeSceneListHead.front()->enabled_notifications,
              (Notifications{std::string("email"), std::string("done"), std::nullopt}));
  }
  ASSERT_TRUE(eventually([] { return !pushThreadRunningNow(); }));
  EXPECT_EQ(senders.calls(), (std::vector<SenderCall>{{"gcmnotify", {"a", "t", "Front door in Hall was triggered => Lamp to 60"}}}));
  ASSERT_TRUE(eventually([&] { return !controller_->commandSignals().empty(); }));
  EXPECT_EQ(controller_->commandSignals(),
            std::vector<std::string>{deviceCommandText("set_s_sta_num", 511, 99, 9)});
  clock_.advance(seconds(1));
}

TEST_F(MacroThreads, PushTextsFollowTheLanguageSetting) {
  GetDev_channel door = sensor(1);
  door.name = "Door";
  Owned<Scene> scene = callocScene();
  listAppend(Owned<Comp>(new Comp{0, 301, 0, 1}), scene->comps);
  struct {
    const char* language;  // nullptr: not set
    const char* text;
  } cases[] = {{nullptr, "Door was triggered => Plug to OFF"},
               {"2", "Door 感知 => Plug  オフ!!"},
               {"1", "Door was triggered => Plug to OFF"},
               {"2x", "Door 感知 => Plug  オフ!!"}};  // read as a decimal number
  for (const auto& c : cases) {
    if (c.language) nvram("language", c.language);
    EXPECT_EQ(getFullPushMsg({5, 0, 1}, &door, scene.get()), c.text);
  }
}

TEST_F(MacroThreads, AMissingSceneStillCountsAsFired) {
  macro(R"({"title":"X","enabled":1,"duration":3,"scene":"Nowhere","triggers":[{"target":{"dev":5,"if":0,"ch":1}}]})");
  trigger("X", sensor(1));
  advance(milliseconds(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(active("X"));
  EXPECT_EQ(macroEvents(), 1u);
  clock_.advance(seconds(3));
  ASSERT_TRUE(idle()) << "released, so the macro can fire again";
  EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace app::test
