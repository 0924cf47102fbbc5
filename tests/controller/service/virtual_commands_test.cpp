// Virtual-device keywords: sun times, trigger offsets and their bounds, the judge's window read
// from the manual clock, and the scene counters.
#include <string>

#include "controller.h"
#include "model_fixture.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

class VirtualCommands : public ModelTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
  }
  static const json_t* Control(const JsonPtr& r) { return json_object_get(r.get(), "control"); }
  static JsonPtr Cmd(const std::string& members) { return Ask(R"({"control":{)" + members + "}}"); }
  std::vector<uint16_t> TakeEventGids() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    std::vector<uint16_t> out;
    for (const auto& e : m_->events) {
      EXPECT_EQ(e->eventCode, 5002);
      out.push_back(e->gid);
    }
    m_->events.clear();
    return out;
  }
};

TEST_F(VirtualCommands, TriggerOffsets) {
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunrise_time_get","uid":509)")), "datas"), 0);
  Cmd(R"("cmd":"sunset_time_set","uid":508,"val":1700003600)");
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunset_time_get","uid":508)")), "datas"), 1700003600);

  const struct {
    const char* set;  // members after "uid":508
    int code;
    int chid;
    json_int_t stored;  // working copy of chid, and the module's offset for 1 to 8
  } rows[] = {
      {R"("cmd":"sunset_trig_time_set","chid":2,"val":-3600)", 100, 2, -3600},
      {R"("cmd":"sunset_trig_time_set","chid":3,"val":20000)", 100, 3, 0},
      {R"("cmd":"sunset_trig_time_set","chid":8,"val":-14400)", 100, 8, -14400},
      {R"("cmd":"sunrise_trig_time_set","chid":1,"val":14401)", 100, 1, 0},
      {R"("cmd":"sunset_trig_time_set","chid":9,"val":60)", 100, 9, -1},
      {R"("cmd":"sunset_trig_time_set","chid":-1,"val":60)", 100, -1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.set);
    EXPECT_EQ(Int(Control(Cmd(R"("uid":508,)" + std::string(row.set))), "respcode"), row.code);
    if (row.stored == -1) continue;
    const bool sunrise = std::string(row.set).find("sunrise") != std::string::npos;
    const std::string get = sunrise ? "sunrise_trig_time_get" : "sunset_trig_time_get";
    EXPECT_EQ(Int(Control(Cmd(R"("cmd":")" + get + R"(","uid":508,"chid":)" + std::to_string(row.chid))), "datas"),
              row.stored);
    EXPECT_EQ((sunrise ? m_->sunriseOffset : m_->sunsetOffset)[row.chid - 1], row.stored);
  }
  // An offset out of range in the module record is cleared by a get.
  m_->sunsetOffset[4] = 20000;
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunset_trig_time_get","uid":508,"chid":5)")), "datas"), 0);
  EXPECT_EQ(m_->sunsetOffset[4], 0);
  // No module behind the uid: nothing stored.
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunset_trig_time_set","uid":1276,"chid":2,"val":5)")), "respcode"), 102);
  EXPECT_EQ(m_->sunsetOffset[1], -3600);
}

TEST_F(VirtualCommands, JudgeWindow) {
  const int64_t now = 1700000000;  // the fixture's clock
  m_->sunsetOffset[1] = -3600;     // channel 2: an hour early
  auto judge = [&](int64_t sunset) {
    Cmd(R"("cmd":"sunset_time_set","uid":508,"val":)" + std::to_string(sunset));
    EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunrise_set_trig_time_judge","uid":508)")), "respcode"), 100);
    return TakeEventGids();
  };
  // Channels 1 and 3 to 8 due in 30 s: seven events, the last channel the lowest.
  EXPECT_EQ(judge(now + 30), std::vector<uint16_t>(7, 508));
  EXPECT_EQ(svc().views.gSunsetFiredSlot, 1);
  EXPECT_EQ(judge(now + 1), std::vector<uint16_t>(7, 508));
  EXPECT_EQ(judge(now + 59), std::vector<uint16_t>(7, 508));
  EXPECT_EQ(judge(now + 60), std::vector<uint16_t>{});
  EXPECT_EQ(judge(now), std::vector<uint16_t>{});
  // Channel 2 alone, an hour before.
  EXPECT_EQ(judge(now + 3600 + 10), std::vector<uint16_t>{508});
  EXPECT_EQ(svc().views.gSunsetFiredSlot, 2);
  // The clock moves: the window follows it.
  Cmd(R"("cmd":"sunset_time_set","uid":508,"val":0)");
  Cmd(R"("cmd":"sunrise_time_set","uid":509,"val":)" + std::to_string(now + 100));
  clock_.advance(std::chrono::seconds(50));
  Cmd(R"("cmd":"sunrise_set_trig_time_judge","uid":509)");
  EXPECT_EQ(TakeEventGids(), std::vector<uint16_t>(8, 509));
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"sunrise_set_trig_time_judge","uid":1276)")), "respcode"), 102);
}

TEST_F(VirtualCommands, SceneCounters) {
  Cmd(R"("cmd":"set_s_sta_num","uid":511,"chid":2,"val":3)");
  EXPECT_EQ(ctl().switches.scene_number, 23);
  EXPECT_EQ(TakeEventGids(), std::vector<uint16_t>{511});
  Cmd(R"("cmd":"set_s_dev_num","uid":511,"chid":30)");
  EXPECT_EQ(svc().control.gSceneDeviceCounter, 3600u);
  EXPECT_EQ(Int(Control(Cmd(R"("cmd":"set_s_sta_num","uid":0)")), "respcode"), 101);
}

}  // namespace
}  // namespace sdktest
