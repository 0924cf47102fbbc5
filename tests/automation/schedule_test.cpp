// Schedules against the controller daemon's stand-in, at chosen local minutes: the start action
// runs the scene and remembers the old values (also in scheduleResumeScene.json), the end action
// restores them and rewrites the file, a restart between the two restores from the file, and the
// windows that enable macros and arm the alarm.
#include "engine/schedules.h"

#include <stdlib.h>
#include <time.h>

#include "app/config_files.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/fileio.h"
#include "engine_bus_fixture.h"

namespace app::test {
namespace {

using Queued = std::vector<std::pair<int64_t, int32_t>>;  // (dev, value) of the timed commands

class Schedules : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    setenv("TZ", "JST-9", 1);  // local time is not UTC
    tzset();
    dbus_conn = &env_->client();
    dimmer(30);
  }
  void TearDown() override {
    dravon::Clock::install(&clock_);
    EngineBusTest::TearDown();
  }

  void dimmer(int value) { controller_->setDevices("[" + fakeDevice(300, "01010101", {{1, 24, "Lamp", 0, 0, value}}) + "]"); }
  // The schedule check at local `hh`:`mm` of the given date.
  void checkAt(int year, int month, int day, int hh, int mm) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    clock_at_ = std::make_unique<dravon::ManualClock>(std::chrono::system_clock::from_time_t(mktime(&t)));
    dravon::Clock::install(clock_at_.get());
    doSchedules();
  }
  static Queued taken() {
    Queued out;
    std::lock_guard<std::mutex> lock(TheadList_mutex);
    for (const auto& c : TheadListHead) out.emplace_back(c->dev, c->value);
    TheadListHead.clear();
    return out;
  }
  static std::vector<std::pair<std::string, int64_t>> remembered() {
    std::vector<std::pair<std::string, int64_t>> out;
    std::lock_guard<std::mutex> lock(resumeScheduleList_mutex);
    for (const auto& r : resumeScheduleListHead)
      out.emplace_back(r->title, r->scene && !r->scene->comps.empty() ? r->scene->comps.front()->value : -1);
    return out;
  }
  std::optional<std::string> fileBytes() { return dravon::read_file(dataDir() + "/scheduleResumeScene.json"); }
  static std::string schedule(const std::string& title, int sh, int sm, int eh, int em, const std::string& extra = "") {
    return R"({"title":")" + title + R"(","enabled":1,"weekdays":127,"start_hour":)" + std::to_string(sh) +
           R"(,"start_minute":)" + std::to_string(sm) + R"(,"end_hour":)" + std::to_string(eh) + R"(,"end_minute":)" +
           std::to_string(em) + extra + "}";
  }
  static constexpr const char* kDimTo60 =
      R"(,"macro":{"title":"M","scene":{"title":"Dim","comps":[{"target":{"dev":300,"if":0,"ch":1},"value":60}]}})";

  std::unique_ptr<dravon::ManualClock> clock_at_;
};

TEST_F(Schedules, StartRunsAndRemembersEndRestoresAndRewritesTheFile) {
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Morning", 8, 0, 8, 1, kDimTo60) + "]}"), 1);
  checkAt(2024, 1, 15, 7, 59);
  EXPECT_TRUE(taken().empty());
  checkAt(2024, 1, 15, 8, 0);
  EXPECT_EQ(taken(), (Queued{{300, 60}}));
  EXPECT_EQ(remembered(), (decltype(remembered()){{"Morning", 30}}));
  std::optional<std::string> text = jsonStrReadFromFile(dataDir() + "/scheduleResumeScene.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("value":30)"), std::string::npos) << *text;
  dimmer(60);
  checkAt(2024, 1, 15, 8, 1);
  EXPECT_EQ(taken(), (Queued{{300, 30}})) << "the value from before the start";
  EXPECT_TRUE(remembered().empty());
  EXPECT_EQ(jsonStrReadFromFile(dataDir() + "/scheduleResumeScene.json"), std::optional<std::string>("[]"))
      << "nothing left to restore after a restart";
}

TEST_F(Schedules, ARestartBetweenStartAndEndRestoresFromTheFile) {
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Morning", 8, 0, 8, 1, kDimTo60) + "]}"), 1);
  checkAt(2024, 1, 15, 8, 0);
  taken();
  {
    std::lock_guard<std::mutex> lock(resumeScheduleList_mutex);
    resumeScheduleListHead.clear();  // the process restarted
  }
  checkAt(2024, 1, 15, 8, 1);
  EXPECT_EQ(taken(), (Queued{{300, 30}}));
  EXPECT_EQ(jsonStrReadFromFile(dataDir() + "/scheduleResumeScene.json"), std::optional<std::string>("[]"));
}

TEST_F(Schedules, StartEqualToEndHasNoRestore) {
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Seven", 7, 0, 7, 0, kDimTo60) + "]}"), 1);
  checkAt(2024, 1, 15, 7, 0);
  EXPECT_EQ(taken(), (Queued{{300, 60}}));
  checkAt(2024, 1, 15, 7, 1);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(remembered().size(), 1u);
}

TEST_F(Schedules, TwoStartsThenOneEndRestoresTheOlder) {
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Morning", 8, 0, 9, 0, kDimTo60) + "]}"), 1);
  checkAt(2024, 1, 15, 8, 0);
  dimmer(45);
  checkAt(2024, 1, 16, 8, 0);  // the end minute of the day before was missed
  EXPECT_EQ(taken(), (Queued{{300, 60}, {300, 60}}));
  EXPECT_EQ(remembered(), (decltype(remembered()){{"Morning", 30}, {"Morning", 45}}));
  checkAt(2024, 1, 16, 9, 0);
  EXPECT_EQ(taken(), (Queued{{300, 30}}));
  EXPECT_EQ(remembered(), (decltype(remembered()){{"Morning", 45}}));
}

TEST_F(Schedules, AMissingSceneIsRememberedByTitleOnly) {
  ASSERT_EQ(parseAll(R"({"scenes":[{"title":"Gone","comps":[]}]})"), 1);
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Morning", 8, 0, 8, 1, R"(,"macro":{"title":"M","scene":"Gone"})") + "]}"), 1);
  ASSERT_EQ(parseToDel(R"({"scenes":[{"title":"Gone"}]})"), 1);
  checkAt(2024, 1, 15, 8, 0);
  EXPECT_TRUE(taken().empty());
  const std::string text = R"([{"title":"Morning"}])";
  std::string framed = {static_cast<char>(text.size() + 1), 0, 0, 0};
  EXPECT_EQ(fileBytes(), std::optional<std::string>(framed + text + std::string(1, '\0')));
  checkAt(2024, 1, 15, 8, 1);
  EXPECT_TRUE(taken().empty()) << "nothing to restore";
  EXPECT_TRUE(remembered().empty());
}

TEST_F(Schedules, SummerTimeMovesTheStartAnHourEarlier) {
  enableDTS = 1;
  save_start_month = 3, save_start_day = 25, save_start_hour = 2;
  save_end_month = 10, save_end_day = 28, save_end_hour = 3;
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Morning", 8, 0, 8, 30, kDimTo60) + "]}"), 1);
  checkAt(2024, 6, 3, 8, 0);
  EXPECT_TRUE(taken().empty());
  checkAt(2024, 6, 3, 7, 0);
  EXPECT_EQ(taken(), (Queued{{300, 60}}));
  checkAt(2024, 12, 2, 8, 0);
  EXPECT_EQ(taken(), (Queued{{300, 60}})) << "winter: at 08:00";
}

TEST_F(Schedules, WindowsEnableMacrosAndArmTheAlarm) {
  ASSERT_EQ(parseAll(R"({"macros":[{"title":"Lights","enabled":0}]})"), 1);
  ASSERT_EQ(parseAll(R"({"schedules":[)" + schedule("Night", 22, 0, 6, 0, R"(,"macro":"Lights")") + "," +
                     schedule("Guard", 9, 0, 17, 0, R"(,"home_security_alarm":1)") + "," +
                     schedule("Off", 0, 0, 23, 59, R"(,"home_security_alarm":1,"enabled":0)") + "]}"),
            1);
  Macro lights;
  lights.title = "Lights";
  Macro other;
  other.title = "Other";
  struct {
    int hour;
    int macro, alarm;
  } cases[] = {{23, 1, 0}, {5, 1, 0}, {12, 0, 1}, {21, 0, 0}};
  for (const auto& c : cases) {
    checkAt(2024, 1, 15, c.hour, 30);
    std::lock_guard<std::mutex> lock(schedulesList_mutex);
    EXPECT_EQ(checkMacroInSchedules(schedulesListHead, lights), c.macro) << c.hour;
    EXPECT_EQ(checkMacroInSchedules(schedulesListHead, other), 0) << c.hour;
    EXPECT_EQ(checkAlarmInSchedules(schedulesListHead), c.alarm) << c.hour;
  }
}

}  // namespace
}  // namespace app::test
