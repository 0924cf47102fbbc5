// The housekeeping step call by call against the controller daemon's stand-in: the requests and
// signals of a minute step in their order, the one-time refresh after start, a location change,
// sun times switched off, the daylight-saving reloads, the 02:00 platform check, the idle "abort"
// and the daily "savedata".
#include <jansson.h>

#include <chrono>

#include "app/config_json.h"
#include "engine/astronomical_clock.h"
#include "engine/scene_tick.h"
#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;
using Seq = std::vector<std::string>;

class Housekeeping : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dbus_conn = &env_->client();
  }

  // What the controller received during `n` housekeeping calls, in order.
  Seq run(int n = 1) {
    controller_->clear();
    for (int i = 0; i < n; ++i) tick_.scene_int();
    sendZwaveCmd("flushed", 0, -1, 0);
    EXPECT_TRUE(eventually([&] {
      Seq s = controller_->sequence();
      return !s.empty() && s.back() == "signal flushed 0 - 0";
    }));
    Seq s = controller_->sequence();
    s.pop_back();
    return s;
  }
  // A minute step at the next call.
  Seq minuteStep() {
    astclockflag = 1;
    return run();
  }
  // Moves the wall clock to `hh`:`mm` local time, later today or on a later day.
  void at(int hh, int mm) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
    int64_t target = now - now % 86400 + hh * 3600 + mm * 60;
    if (target <= now) target += 86400;
    clock_.advance(std::chrono::seconds(target - now));
  }
  int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch()).count();
  }
  static std::string window(int sm, int sd, int sh, int em, int ed, int eh) {
    return "{\"startmonth\":" + std::to_string(sm) + ",\"startday\":" + std::to_string(sd) + ",\"starthour\":" +
           std::to_string(sh) + ",\"endmonth\":" + std::to_string(em) + ",\"endday\":" + std::to_string(ed) +
           ",\"endhour\":" + std::to_string(eh) + "}";
  }
  static std::vector<int> savedWindow() {
    return {save_start_month, save_start_day, save_start_hour, save_end_month, save_end_day, save_end_hour};
  }

  SceneTick tick_;
};

const Seq kQuietStep = {"signal sunrise_set_trig_time_judge 509 - 0", "call getZWID 0", "kick 77"};

TEST_F(Housekeeping, AMinuteStepInItsOrder) {
  nvram("setDST", "1");
  nvram("setsavingtime", window(3, 25, 2, 10, 28, 3));
  enast = 1;
  lon = 121.5;
  lat = 25.0;
  const int32_t rise = astronomical_clock(nowSeconds(), 1, 121.5, 25.0);
  const int32_t set = astronomical_clock(nowSeconds(), 0, 121.5, 25.0);
  EXPECT_EQ(minuteStep(), (Seq{"signal sunrise_time_set 509 - " + std::to_string(rise),
                               "signal sunset_time_set 508 - " + std::to_string(set), kQuietStep[0], kQuietStep[1],
                               kQuietStep[2]}));
  EXPECT_EQ(tick_.watchDogCount(), 1);
  EXPECT_EQ(sunrise.load(), rise);
  EXPECT_EQ(enableDTS.load(), 1);
  EXPECT_EQ(savedWindow(), (std::vector<int>{3, 25, 2, 10, 28, 3})) << "read at the first minute step";
  EXPECT_EQ(tick_.resettime1440(), 0);
  EXPECT_EQ(gateway_app_star2.load(), 1);
  EXPECT_EQ(run(60), kQuietStep) << "unchanged sun times are not sent again; the 60th call is the next step";
}

TEST_F(Housekeeping, OneTimeRefreshAfterStart) {
  struct {
    int flag;
    bool clockSet;
    Seq calls;  // over the first 40 calls
  } cases[] = {
      {0, true, {}},
      {0, false, {"call getdevice 256"}},
      {1, true, {"call getassociation 256", "call getswitch 256", "call getdevice 256"}},
      {1, false, {"call getassociation 256", "call getdevice 256"}},
  };
  for (const auto& c : cases) {
    dravon::ManualClock clock(std::chrono::system_clock::time_point(
        std::chrono::seconds(c.clockSet ? kTestEpoch : kValidClock - 1)));
    dravon::Clock::install(&clock);
    gateway_app_star = 1;
    appstart_time_flag = c.flag;
    SceneTick tick;
    controller_->clear();
    Seq calls;
    for (int i = 1; i <= 40; ++i) {
      tick.scene_int();
      if (i == 20) {
        EXPECT_TRUE(controller_->calls().empty()) << c.flag;
      }
    }
    sendZwaveCmd("flushed", 0, -1, 0);
    ASSERT_TRUE(eventually([&] { return controller_->commandSignals().size() == 1; }));
    for (const std::string& s : controller_->sequence())
      if (s.rfind("call", 0) == 0) calls.push_back(s);
    EXPECT_EQ(calls, c.calls) << c.flag << c.clockSet;
    EXPECT_EQ(gateway_app_star.load(), 0);
    dravon::Clock::install(&clock_);
  }
}

TEST_F(Housekeeping, ALocationChangeRunsTheStepAtOnceAndRestartsTheCount) {
  enast = 1;
  lon = 13.4;
  lat = 52.5;
  EXPECT_TRUE(run(5).empty());
  astclockflag = 1;  // "setastclock_lon" right after start
  Seq step = run();
  ASSERT_EQ(step.size(), 5u);
  EXPECT_EQ(step[0].rfind("signal sunrise_time_set 509 - ", 0), 0u);
  EXPECT_TRUE(run(59).empty()) << "the next regular step is 60 calls (about 57 s) later";
  EXPECT_EQ(run(), kQuietStep);
}

TEST_F(Housekeeping, SunTimesSwitchedOffAreClearedOnce) {
  EXPECT_EQ(minuteStep(), kQuietStep) << "off from the start: nothing but the trigger check";
  enast = 1;
  EXPECT_EQ(minuteStep().size(), 5u);
  enast = 0;
  EXPECT_EQ(minuteStep(), (Seq{"signal sunrise_time_set 509 - 0", "signal sunset_time_set 508 - 0", kQuietStep[0],
                               kQuietStep[1], kQuietStep[2]}));
  EXPECT_EQ(minuteStep(), kQuietStep);
}

TEST_F(Housekeeping, DaylightSavingReloads) {
  nvram("setDST", "1");
  nvram("setsavingtime", window(3, 25, 2, 10, 28, 3));
  minuteStep();
  EXPECT_EQ(enableDTS.load(), 1);
  EXPECT_EQ(savedWindow(), (std::vector<int>{3, 25, 2, 10, 28, 3}));

  // "setDST" 0 announced through the method: read again at the next step.
  nvram("setDST", "0");
  nvram("setsavingtime", window(4, 1, 1, 9, 30, 1));
  setDSTflag = 1;
  minuteStep();
  EXPECT_EQ(enableDTS.load(), 0);
  EXPECT_EQ(savedWindow(), (std::vector<int>{4, 1, 1, 9, 30, 1}));

  // From then on every 30th step; text that is not an object reads as all zero.
  nvram("setsavingtime", "not json");
  for (int i = 1; i < 30; ++i) minuteStep();
  EXPECT_EQ(savedWindow(), (std::vector<int>{4, 1, 1, 9, 30, 1}));
  minuteStep();
  EXPECT_EQ(savedWindow(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(Housekeeping, IdleAbortAfterFiveQuietSteps) {
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(minuteStep(), kQuietStep) << i;
  Seq fifth = minuteStep();
  ASSERT_EQ(fifth.size(), 4u);
  EXPECT_EQ(fifth.back(), "call abort 256");
  EXPECT_EQ(abortCount.load(), 0);
  for (int i = 1; i <= 4; ++i) minuteStep();
  abortCount = 0;  // a device event
  EXPECT_EQ(minuteStep(), kQuietStep);
}

TEST_F(Housekeeping, SavedataOnceInEachHourAlternately) {
  struct {
    int hour;
    bool sent;
  } steps[] = {{1, true}, {1, false}, {13, true}, {13, false}, {9, false}, {1, true}, {1, false}};
  for (const auto& s : steps) {
    at(s.hour, 5);
    Seq seen = run(60);
    bool sent = std::count(seen.begin(), seen.end(), "call savedata 256") == 1;
    EXPECT_EQ(sent, s.sent) << s.hour;
    EXPECT_LE(std::count(seen.begin(), seen.end(), "call savedata 256"), 1);
    clock_.advance(std::chrono::minutes(1));
  }
}

TEST_F(Housekeeping, WifiModeCheckAtTwoWithThePlatformAnswering) {
  at(2, 10);
  for (const char* mode : {"", "1"}) {  // an empty value is an answer too
    if (*mode) nvram("WifiMode", mode);
    Seq steps;
    for (int i = 0; i < 31 && (i == 0 || tick_.resettime1440() != 0); ++i) {
      Seq step = minuteStep();
      steps.insert(steps.end(), step.begin(), step.end());
    }
    EXPECT_EQ(tick_.resettime1440(), 0) << "checked";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "call rebootplatform 256"), 0) << mode;
  }
}

class HousekeepingNoPlatform : public Housekeeping {
 protected:
  void SetUp() override {
    options_.platform = false;
    Housekeeping::SetUp();
  }
};

TEST_F(HousekeepingNoPlatform, RebootsThePlatformAtTwoWhenItDoesNotAnswer) {
  at(1, 59);
  EXPECT_EQ(minuteStep(), kQuietStep) << "the first step, but not in the 02:00 hour";
  at(2, 0);
  EXPECT_EQ(minuteStep(), kQuietStep) << "resettime1440 has not reached 30 again";
  for (int i = 2; i < 30; ++i) minuteStep();
  Seq step = minuteStep();
  EXPECT_EQ(step, (Seq{kQuietStep[0], kQuietStep[1], kQuietStep[2], "call rebootplatform 256"}));
  EXPECT_EQ(enableDTS.load(), 0) << "no \"setDST\" value: off";
}

}  // namespace
}  // namespace app::test
