// Device-event handling against the controller daemon's stand-in: the device lookup, the log entry
// and its "recent" signal, filters, the tamper and low-battery pushes, the alarm, macro threads,
// and the scene tick held while an event is handled.
#include "engine/do_event.h"

#include <mutex>
#include <set>

#include "app/snapshot.h"
#include "app/store.h"
#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;
using std::chrono::hours;
using std::chrono::minutes;

class DoEvent : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dbus_conn = &env_->client();
    controller_->setDevices("[" + fakeDevice(260, "01010101", {{1, 23, "Lamp"}}) + "," +
                            fakeDevice(261, "0101020D", {{1, 13, "Door"}, {14, 13, "Door (tamper)"}}) + "," +
                            fakeDevice(262, "01010102", {{1, 22, "Plug"}}) + "," +
                            fakeDevice(263, "01010103", {{1, 11, "Sensor", 1, 1}}) + "]");
    hooks_.checkTrigger = [this](const Trigger& t, const GetDev_channel&, const EventLog& e) {
      ++triggersChecked_;
      return t.dev == e.uid && t.ch == e.channelID ? 1 : 0;
    };
    hooks_.checkMacroInSchedules = [this](const RecordList<Schedule>&, const Macro& m) {
      return static_cast<int>(scheduled_.count(m.title));
    };
    hooks_.doSceneThread = [this](TriggerThrData* data) {
      std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
      note(threads_, data->macro->title);
      freeTriggerThrData(doSceneThrListHead, data);
    };
    hooks_.homeSceneDetach = [this](uint16_t gid, uint8_t, const GetDev_dev&, const GetDev_channel&) {
      note(alarm_, std::to_string(gid));
    };
    hooks_.sendPushMsg = [this](const std::string& text, const std::string&) {
      note(pushes_, text);
      return 1;
    };
    handler_ = std::make_unique<DeviceEventHandler>(&tick_, hooks_);
  }

  void note(std::vector<std::string>& list, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(what);
  }
  std::vector<std::string> seen(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  void event(uint16_t code, uint16_t gid, uint8_t ch, std::optional<std::string> payload = std::nullopt) {
    auto e = std::make_unique<EqueueEvent>();
    e->eventCode = code;
    e->gid = gid;
    e->chID = ch;
    e->payload = std::move(payload);
    handler_->doEvent(std::move(e));
  }
  std::vector<const EventLog*> entries() {
    std::vector<const EventLog*> out;
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    for (const auto& e : eventLogListHead) out.push_back(e.get());
    return out;
  }
  // The "recent" texts the controller's stand-in received, once everything sent before has arrived.
  std::vector<std::string> recentSoFar() {
    dbus_signal_event("flushed", "recent");
    eventually([&] {
      std::vector<std::string> r = controller_->recent();
      return !r.empty() && r.back() == "flushed";
    });
    std::vector<std::string> r = controller_->recent();
    r.pop_back();
    return r;
  }
  size_t getdeviceCalls(int uid) {
    size_t n = 0;
    for (const std::string& c : controller_->calls())
      n += c == R"({"control":{"cmd":"getdevice","uid":)" + std::to_string(uid) + "}}";
    return n;
  }

  EventHooks hooks_;
  TickTimer tick_{[] {}};
  std::unique_ptr<DeviceEventHandler> handler_;
  std::mutex mutex_;
  std::vector<std::string> threads_, alarm_, pushes_;
  std::set<std::string> scheduled_;
  int triggersChecked_ = 0;
};

TEST_F(DoEvent, EventsAreLoggedWithTheirDeviceAndSignalled) {
  lan_mac.set("00:1D:C9:00:00:01");
  event(5002, 260, 1, std::string(R"({"level":3})"));
  EXPECT_EQ(getdeviceCalls(256), 1u) << "no snapshot yet: refreshed first";
  EXPECT_EQ(getdeviceCalls(260), 1u);
  ASSERT_EQ(entries().size(), 1u);
  const EventLog& e = *entries()[0];
  EXPECT_EQ(e.funcName, "Lamp");
  EXPECT_EQ(e.productCode, 0x01010101);
  EXPECT_EQ(e.payload, std::optional<std::string>(R"({"level":3})"));
  ASSERT_TRUE(eventually([&] { return controller_->recent().size() == 1; }));
  JsonPtr recent(json_loads(controller_->recent()[0].c_str(), 0, nullptr));
  EXPECT_STREQ(json_string_value(json_object_get(recent.get(), "mac")), "00:1D:C9:00:00:01");
  json_t* logged = json_array_get(json_object_get(recent.get(), "eventLog"), 0);
  EXPECT_EQ(json_integer_value(json_object_get(logged, "sequence")), e.sequence);
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(logged, "payload"), "level")), 3);

  event(5002, 260, 1);
  event(1002, 260, 1);
  EXPECT_EQ(getdeviceCalls(256), 2u) << "only a device change refreshes a snapshot that exists";
}

TEST_F(DoEvent, NoAnswerFromTheControllerDropsTheEvent) {
  gateway_app_star2 = 1;
  parseAll(R"({"macros":[{"title":"On","enabled":1,"triggers":[{"target":{"dev":260,"if":0,"ch":1}}]}]})");
  {
    std::lock_guard<std::mutex> lock(allDevs_mutex);
    allDev = setGetDevice(R"({"device":[{"uid":260}]})");
  }
  controller_->setSilent(true);
  event(5002, 260, 1);
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(logged("sendDravonSdkCmd failed"));
  EXPECT_EQ(triggersChecked_, 0);
  EXPECT_TRUE(recentSoFar().empty());
}

TEST_F(DoEvent, FiltersSilenceOnlyTheSignal) {
  gateway_app_star2 = 1;
  parseAll(R"({"eventFilter":[{"uid":260}],
    "macros":[{"title":"On","enabled":1,"triggers":[{"target":{"dev":260,"if":0,"ch":1}}]}]})");
  event(5002, 260, 1);
  event(5002, 262, 1);
  EXPECT_EQ(entries().size(), 2u);
  ASSERT_TRUE(eventually([&] { return controller_->recent().size() == 1; }));
  EXPECT_EQ(controller_->recent()[0].find(R"("uid":260)"), std::string::npos) << "device 260 is filtered";
  ASSERT_TRUE(eventually([&] { return seen(threads_).size() == 1; })) << "the macro fires all the same";
}

TEST_F(DoEvent, AnUnknownChannelIsLoggedButGoesNoFurther) {
  gateway_app_star2 = 1;
  parseAll(R"({"macros":[{"title":"On","enabled":1,"triggers":[{"target":{"dev":260,"if":0,"ch":9}}]}]})");
  event(4002, 260, 9);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]->funcType, 0);
  EXPECT_EQ(entries()[0]->productCode, 0x01010101);
  ASSERT_TRUE(eventually([&] { return controller_->recent().size() == 1; }));
  EXPECT_TRUE(logged("triggeredChannel is NULL"));
  EXPECT_TRUE(seen(pushes_).empty());
  EXPECT_TRUE(seen(alarm_).empty());
  EXPECT_EQ(triggersChecked_, 0);
}

TEST_F(DoEvent, TamperPushNamesTheRoom) {
  parseAll(R"({"rooms":[{"title":"Hall","targets":[{"dev":261,"if":0,"ch":14}]},
                        {"title":"Den","targets":[{"dev":260,"if":0,"ch":2}]}]})");
  struct {
    uint16_t gid;
    const char* language;
    const char* push;  // nullptr: none
  } cases[] = {{261, "0", "Door in Hall tamper trigger !!"},
               {261, "2", "Door in Hall 取り外し感知 !!"},
               {260, "0", "Lamp  tamper trigger !!"},  // its room holds another channel
               {263, "0", nullptr}};                   // tamper pushes switched off
  for (const auto& c : cases) {
    nvram("language", c.language);
    size_t before = seen(pushes_).size();
    event(4001, c.gid, 1);
    std::vector<std::string> pushes = seen(pushes_);
    ASSERT_EQ(pushes.size(), before + (c.push ? 1 : 0)) << c.gid;
    if (c.push) {
      EXPECT_EQ(pushes.back(), c.push);
    }
  }
  EXPECT_EQ(seen(alarm_), std::vector<std::string>{"263"}) << "without a push the alarm gets the event";
}

TEST_F(DoEvent, TamperOnAMacroTriggerFiresNothing) {
  gateway_app_star2 = 1;
  parseAll(R"({"macros":[{"title":"T","enabled":1,"triggers":[{"target":{"dev":263,"if":0,"ch":1}}]}]})");
  event(4001, 263, 1);
  event(5002, 263, 1);
  ASSERT_TRUE(eventually([&] { return seen(threads_).size() == 1; }));
  EXPECT_EQ(seen(alarm_).size(), 2u);
}

TEST_F(DoEvent, AtMostOneLowBatteryPushPerHour) {
  controller_->setDevices("[" + fakeDevice(264, "01010104", {{1, 31, "Lock"}}) + "," +
                          fakeDevice(265, "01010104", {{1, 31, "Quiet", 0, 1}}) + "]");
  struct {
    std::chrono::minutes after;  // since the previous step
    uint16_t gid;
    bool push;
  } steps[] = {{minutes(0), 264, true},                       // 09:10
               {minutes(40), 264, false},                     // 09:50, same hour
               {minutes(10), 264, true},                      // 10:00, the next hour
               {minutes(50), 265, false},                     // 10:50, pushes switched off
               {hours(11) + minutes(40), 264, true},          // 22:30
               {minutes(29), 264, false},                     // 22:59, same hour
               {minutes(11), 264, false},                     // 23:10, too late
               {hours(1), 264, false},                        // 00:10, too early
               {hours(7) + minutes(55), 264, true},           // 08:05 the next day
               {hours(14) + minutes(25), 264, true},          // 22:30
               {hours(9) + minutes(35), 264, true},           // 08:05, no event during 23:xx
               {hours(24), 264, true}};                       // 08:05 a day later, the same hour
  for (const auto& s : steps) {
    clock_.advance(s.after);
    size_t before = seen(pushes_).size();
    event(4002, s.gid, 1);
    EXPECT_EQ(seen(pushes_).size(), before + (s.push ? 1 : 0)) << getCurTime().tm_hour << ":" << getCurTime().tm_min;
  }
  EXPECT_EQ(seen(pushes_).front(), "Lock  low battery !!");
}

TEST_F(DoEvent, MacrosFireOncePerSatisfiedTriggerAfterStartUp) {
  parseAll(R"({"macros":[
    {"title":"On","enabled":1,"triggers":[{"target":{"dev":260,"if":0,"ch":1}}]},
    {"title":"Off","enabled":2,"triggers":[{"target":{"dev":260,"if":0,"ch":1}}]},
    {"title":"Sched","enabled":0,"triggers":[{"target":{"dev":260,"if":0,"ch":1}}]},
    {"title":"Two","enabled":1,"triggers":[{"target":{"dev":260,"if":0,"ch":1}},{"target":{"dev":260,"if":1,"ch":1}}]},
    {"title":"Meter","enabled":1,"triggers":[{"target":{"dev":262,"if":0,"ch":1}}]}]})");
  scheduled_ = {"Sched"};
  event(5002, 260, 1);
  EXPECT_GT(triggersChecked_, 0) << "triggers are evaluated during start-up";
  event(100, 0, 0);
  EXPECT_EQ(gateway_app_star2.load(), 1);
  EXPECT_TRUE(seen(threads_).empty());

  event(5002, 260, 1);
  event(5002, 262, 1);  // a meter's status update fires nothing
  event(5003, 262, 1);
  std::vector<std::string> expected = {"On", "Sched", "Two", "Two", "Meter"};
  ASSERT_TRUE(eventually([&] { return seen(threads_).size() == expected.size(); }))
      << testing::PrintToString(seen(threads_));
  std::vector<std::string> got = seen(threads_);
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), std::multiset<std::string>(expected.begin(), expected.end()));
  std::lock_guard<std::mutex> lock(doSceneThrList_mutex);
  EXPECT_TRUE(doSceneThrListHead.empty()) << "each thread took its record";
}

TEST_F(DoEvent, TheTickWaitsWhileAnEventIsHandled) {
  std::optional<std::chrono::microseconds> during;
  hooks_.homeSceneDetach = [&](uint16_t, uint8_t, const GetDev_dev&, const GetDev_channel&) { during = tick_.pending(); };
  handler_ = std::make_unique<DeviceEventHandler>(&tick_, hooks_);
  struct {
    std::optional<std::chrono::microseconds> before;
    std::chrono::microseconds after;
  } cases[] = {{std::chrono::microseconds(40000), std::chrono::microseconds(40000)},
               {std::nullopt, std::chrono::microseconds(95000)}};
  for (const auto& c : cases) {
    if (c.before)
      tick_.resume(*c.before);
    else
      tick_.suspend();
    during = std::chrono::microseconds(-1);
    event(5002, 260, 1);
    EXPECT_FALSE(during) << "no tick is pending while the event is handled";
    EXPECT_EQ(tick_.pending(), c.after);
  }
}

TEST_F(DoEvent, UserDataChangeRereadsTheCheckBox) {
  nvram("jsonsetcheckbox", "3");
  event(5004, 0, 0);
  EXPECT_EQ(checkbox.load(), 3u);
}

}  // namespace
}  // namespace app::test
