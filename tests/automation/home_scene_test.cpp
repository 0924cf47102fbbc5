// The home-security alarm against the controller daemon's stand-in, in virtual time: which events
// qualify, the default cycle (sirens 3 s after the door, restore 3 s later), arming by a schedule
// window, one alarm at a time, a disarm during the sirens or during the trigger delay, a network
// without sirens and the siren type.
#include "engine/home_scene.h"

#include "app/config_files.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "engine/do_event.h"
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

constexpr int kDoor = 10, kMotion = 11;

class HomeSecurity : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dbus_conn = &env_->client();
    devices(true);
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return !running(); }));
    EXPECT_TRUE(eventually([] { return !pushThreadRunningNow(); }));
    EngineBusTest::TearDown();
  }

  // A door contact, a motion sensor and (with sirens) siren 20 at 0 and siren 21 at 7.
  void devices(bool sirens) {
    std::string list = "[" + fakeDevice(kDoor, "0101", {{1, 13, "Front door", 0, 0, 255}}) + "," +
                       fakeDevice(kMotion, "0102", {{1, 14, "Hall motion"}});
    if (sirens)
      list += "," + fakeDevice(20, "0103", {{1, 25, "Siren", 0, 0, 0}}) + "," +
              fakeDevice(21, "0104", {{2, 25, "Bell", 0, 0, 7}});
    list += "]";
    controller_->setDevices(list);
    std::lock_guard<std::mutex> lock(allDevs_mutex);
    allDev = setGetDevice((R"({"device":)" + list + "}").c_str());
  }
  void alarm(int enabled, int sirenType = 1) {
    ASSERT_EQ(parseAll(R"({"alarm":{"duration":3,"enabled":)" + std::to_string(enabled) + R"(,"siren_type":)" +
                       std::to_string(sirenType) + R"(,"trigger_duration":3}})"),
              1);
  }
  static GetDev_channel channel(int64_t functype, int64_t basicvalue = 0, int64_t mainscene = 0) {
    GetDev_channel c;
    c.chid = 1;
    c.functype = functype;
    c.basicvalue = basicvalue;
    c.mainscene = mainscene;
    c.name = functype == 13 ? "Front door" : "Hall motion";
    return c;
  }
  void event(int uid, const GetDev_channel& c) {
    GetDev_dev device;
    device.uid = uid;
    homeSceneDetach(static_cast<uint16_t>(uid), static_cast<uint8_t>(c.chid), device, c);
  }
  void doorOpens() { event(kDoor, channel(13, 255)); }
  static bool running() {
    std::lock_guard<std::mutex> lock(defaulSceneList_mutex);
    return !defaulSceneListHead.empty();
  }
  static Queued taken() {
    Queued out;
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& c : TheadListHead) out.emplace_back(c->dev, c->value);
    TheadListHead.clear();
    return out;
  }
  // The built-in siren's "syssound" values so far.
  std::vector<int64_t> sysSounds() {
    sendZwaveCmd("flushed", 0, -1, 0);
    EXPECT_TRUE(eventually([&] {
      auto s = controller_->sequence();
      return !s.empty() && s.back() == "signal flushed 0 - 0";
    }));
    std::vector<int64_t> out;
    for (const std::string& s : controller_->sequence())
      if (s.rfind("signal syssound ", 0) == 0) out.push_back(std::stoll(s.substr(s.rfind(' ') + 1)));
    return out;
  }
  void advance(std::chrono::nanoseconds d) {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(d);
  }
};

TEST_F(HomeSecurity, WhichEventsQualify) {
  struct {
    GetDev_channel c;
    int qualifies;
  } cases[] = {{channel(13, 255), 1}, {channel(13, 0), 0},  {channel(14), 1},
               {channel(14, 0, 3), 0}, {channel(13, 255, 1), 0}, {channel(23, 255), 0}};
  GetDev_dev device;
  for (const auto& c : cases) EXPECT_EQ(isDoorOrPirSensor(device, c.c), c.qualifies) << c.c.functype << ' ' << c.c.mainscene;
  alarm(1);
  event(kDoor, channel(13, 0));
  event(kMotion, channel(14, 0, 3));
  EXPECT_FALSE(running()) << "a closed door or motion with a main-scene value starts nothing";
  EXPECT_FALSE(HomeScene) << "nor builds the home scene";
}

TEST_F(HomeSecurity, DefaultCycleInVirtualTime) {
  PushStandIns senders;
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"android"}]})"), 1);
  tutkUUID.set("UUID");
  alarm(1);
  doorOpens();
  ASSERT_TRUE(running());
  {
    std::lock_guard<std::mutex> lock(homeSceneResumeList_mutex);
    ASSERT_EQ(resumeHomeSceneListHead.size(), 1u);
    const Scene& restore = *resumeHomeSceneListHead.front()->scene;
    ASSERT_EQ(restore.comps.size(), 2u);
    EXPECT_EQ(restore.comps.front()->value, 0);
    EXPECT_EQ(restore.comps.back()->value, 7);
    EXPECT_EQ(restore.buildinSiren->siren_type, 0);
  }
  advance(seconds(3) - milliseconds(1));
  EXPECT_TRUE(taken().empty()) << "the trigger delay";
  advance(milliseconds(1));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // in the siren time
  EXPECT_EQ(taken(), (Queued{{20, 1}, {21, 1}}));
  EXPECT_EQ(sysSounds(), std::vector<int64_t>{1});
  ASSERT_TRUE(eventually([&] { return controller_->eventLogSignals("MacroEvent").size() == 1; }));
  EXPECT_NE(controller_->eventLogSignals("MacroEvent")[0].find("Home Security Alarm"), std::string::npos);
  ASSERT_TRUE(eventually([] { return !pushThreadRunningNow(); }));
  ASSERT_EQ(senders.calls().size(), 1u);
  EXPECT_NE(senders.calls()[0].args.back().find("Front door"), std::string::npos) << senders.calls()[0];

  advance(seconds(3) - milliseconds(1));
  EXPECT_TRUE(running());
  clock_.advance(milliseconds(1));
  ASSERT_TRUE(eventually([] { return !running(); }));
  EXPECT_EQ(taken(), (Queued{{20, 0}, {21, 7}})) << "back to the values at the door's opening";
  EXPECT_EQ(sysSounds(), (std::vector<int64_t>{1, 0}));
  EXPECT_FALSE(HomeScene);
}

TEST_F(HomeSecurity, ADeviceEventReachesTheAlarm) {
  alarm(1);
  DeviceEventHandler handler(nullptr);
  auto e = std::make_unique<EqueueEvent>();
  e->eventCode = 5002;
  e->gid = kDoor;
  e->chID = 1;
  handler.doEvent(std::move(e));
  EXPECT_TRUE(running()) << "the door's fresh reading (255) qualifies";
  advance(seconds(3));
  advance(seconds(3));
}

TEST_F(HomeSecurity, ASecondDoorDuringTheAlarmIsIgnored) {
  alarm(1);
  doorOpens();
  advance(seconds(3));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  event(kMotion, channel(14));
  advance(seconds(3));
  ASSERT_TRUE(eventually([] { return !running(); }));
  EXPECT_EQ(taken(), (Queued{{20, 1}, {21, 1}, {20, 0}, {21, 7}})) << "one cycle only";
  doorOpens();
  EXPECT_TRUE(running()) << "the next opening starts a new alarm";
  advance(seconds(3));
  advance(seconds(3));
}

TEST_F(HomeSecurity, AScheduleWindowArms) {
  alarm(0);
  doorOpens();
  EXPECT_FALSE(running()) << "disarmed";
  EXPECT_TRUE(HomeScene) << "the home scene is built all the same";
  // 09:10 on Monday: inside 09:00 to 17:00.
  ASSERT_EQ(parseAll(R"({"schedules":[{"title":"Guard","enabled":1,"home_security_alarm":1,"weekdays":127,
    "start_hour":9,"start_minute":0,"end_hour":17,"end_minute":0}]})"), 1);
  doorOpens();
  EXPECT_TRUE(running());
  advance(seconds(3));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(taken(), (Queued{{20, 1}, {21, 1}}));
  advance(seconds(3));
}

TEST_F(HomeSecurity, DisarmDuringTheSirensRestoresOnce) {
  alarm(1);
  doorOpens();
  advance(seconds(3));
  advance(seconds(1));
  EXPECT_EQ(taken(), (Queued{{20, 1}, {21, 1}}));
  setHomeSceneEnable(0);
  EXPECT_EQ(taken(), (Queued{{20, 0}, {21, 7}})) << "restored at once";
  std::optional<std::string> saved = getDat();
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("enabled":0)"), std::string::npos) << *saved;
  advance(seconds(2));
  ASSERT_TRUE(eventually([] { return !running(); }));
  EXPECT_TRUE(taken().empty()) << "no second restore";
  EXPECT_EQ(sysSounds(), (std::vector<int64_t>{1, 0}));
}

TEST_F(HomeSecurity, DisarmDuringTheTriggerDelaySoundsNothing) {
  alarm(1);
  doorOpens();
  advance(seconds(1));
  setHomeSceneEnable(0);
  EXPECT_EQ(taken(), (Queued{{20, 0}, {21, 7}})) << "the restore runs at once, changing nothing";
  advance(seconds(2));
  ASSERT_TRUE(eventually([] { return !running(); }));
  EXPECT_TRUE(taken().empty()) << "no sirens with nothing left to switch them back";
  EXPECT_EQ(sysSounds(), std::vector<int64_t>{0});
  EXPECT_TRUE(controller_->eventLogSignals("MacroEvent").empty());
}

TEST_F(HomeSecurity, WithoutSirensOnlyTheBuiltInSirenSounds) {
  devices(false);
  alarm(1);
  doorOpens();
  advance(seconds(3));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(taken().empty());
  advance(seconds(3));
  ASSERT_TRUE(eventually([] { return !running(); }));
  EXPECT_EQ(sysSounds(), (std::vector<int64_t>{1, 0})) << "on, then off by the restore";
}

TEST_F(HomeSecurity, SirenTypeFour) {
  alarm(1, 4);
  doorOpens();
  advance(seconds(3));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(taken(), (Queued{{20, 4}, {21, 4}}));
  EXPECT_EQ(sysSounds(), std::vector<int64_t>{4});
  EXPECT_EQ(HomeScene->title, "Home Scene");
  advance(seconds(3));
}

}  // namespace
}  // namespace app::test
