// The macro event log: cap, sequence numbers, entries without a macro or a scene, the alarm's
// entry, and the "MacroEvent" text.
#include <gtest/gtest.h>

#include <thread>

#include "app/snapshot.h"
#include "engine/macro_events.h"
#include "engine_fixture.h"

namespace app::test {
namespace {

class MacroEvents : public EngineTest {
 protected:
  static Owned<TriggerThrData> thread(const std::string& macro) {
    Owned<TriggerThrData> data = callocTriggerThrData();
    data->macro = callocMacro();
    data->macro->title = macro;
    return data;
  }
  static std::vector<int64_t> sequences() {
    std::vector<int64_t> out;
    std::lock_guard<std::mutex> lock(macroEventLog_mutex);
    for (const auto& e : macroEventLogListHead) out.push_back(e->sequence);
    return out;
  }
};

TEST_F(MacroEvents, TheLogKeepsTheLast100WithRisingSequences) {
  Owned<TriggerThrData> data = thread("M");
  Owned<Scene> scene = callocScene();
  scene->title = "S";
  int64_t first = 0;
  for (int i = 0; i < 101; ++i) {
    Owned<MacroEventLog> e = addMacroEventLog(data.get(), scene.get());
    ASSERT_TRUE(e);
    if (i == 0) first = e->sequence;
    EXPECT_EQ(e->sequence, first + i);
  }
  std::vector<int64_t> seq = sequences();
  ASSERT_EQ(seq.size(), 100u);
  EXPECT_EQ(seq.front(), first + 1);
  EXPECT_EQ(seq.back(), first + 100);
  std::lock_guard<std::mutex> lock(macroEventLog_mutex);
  EXPECT_EQ(macroEventLogListHead.back()->timeStamp, kTestEpoch);
  std::string log = macroEventLogsToStrBySeq(macroEventLogListHead, static_cast<int>(first + 100));
  EXPECT_NE(log.find(R"("macroEventLog":[{"name":"M","scene":"S","sequence":)" + std::to_string(first + 100) +
                     R"(,"timeStamp":1705309800}])"),
            std::string::npos)
      << log;
}

TEST_F(MacroEvents, ConcurrentRunsGetConsecutiveNumbersInAppendOrder) {
  Owned<TriggerThrData> a = thread("A"), b = thread("B");
  auto run = [](const TriggerThrData* d) {
    for (int i = 0; i < 40; ++i) addMacroEventLog(d, nullptr);
  };
  std::thread ta(run, a.get()), tb(run, b.get());
  ta.join();
  tb.join();
  std::vector<int64_t> seq = sequences();
  ASSERT_EQ(seq.size(), 80u);
  for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], seq[0] + static_cast<int64_t>(i));
}

TEST_F(MacroEvents, TheAnnouncementLeavesOutWhatIsMissing) {
  lan_mac.set("00:1D:C9:00:00:01");
  clock_.advance(std::chrono::seconds(5));
  Owned<Scene> scene = callocScene();
  scene->title = "Sz\xC3\xA9ne";
  Owned<TriggerThrData> noMacro = callocTriggerThrData();
  Owned<TriggerThrData> data = thread("M \"1\"");
  EXPECT_EQ(addMacroEventLog(nullptr, scene.get()), nullptr);
  struct {
    Owned<MacroEventLog> entry;
    const char* text;
  } cases[] = {
      {addMacroEventLog(data.get(), scene.get()),
       R"({"EventMacro":{"mac":"00:1D:C9:00:00:01","name":"M \"1\"","scene":"Sz\u00E9ne","timeStamp":1705309805}})"},
      {addMacroEventLog(noMacro.get(), scene.get()),
       R"({"EventMacro":{"mac":"00:1D:C9:00:00:01","scene":"Sz\u00E9ne","timeStamp":1705309805}})"},
      {addMacroEventLog(data.get(), nullptr),
       R"({"EventMacro":{"mac":"00:1D:C9:00:00:01","name":"M \"1\"","timeStamp":1705309805}})"},
      {addMacroEventLogInAlarm(),
       R"({"EventMacro":{"mac":"00:1D:C9:00:00:01","scene":"Home Security Alarm","timeStamp":1705309805}})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.entry);
    EXPECT_EQ(eventMacroToStr(*c.entry), c.text);
  }
  std::vector<int64_t> seq = sequences();
  ASSERT_EQ(seq.size(), 4u);
  EXPECT_EQ(seq.back(), seq.front() + 3);
  // The time of the announcement is the time of the call.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_NE(eventMacroToStr(*cases[3].entry).find("1705309806"), std::string::npos);
  // The log's reader prints no name for the alarm either.
  std::lock_guard<std::mutex> lock(macroEventLog_mutex);
  std::string log = macroEventLogsToStrBySeq(macroEventLogListHead, static_cast<int>(seq.back()));
  EXPECT_NE(log.find(R"([{"scene":"Home Security Alarm","sequence":)" + std::to_string(seq.back()) +
                     R"(,"timeStamp":1705309805}])"),
            std::string::npos)
      << log;
}

TEST_F(MacroEvents, SceneHasMeterOrSwitch) {
  Owned<GetDev> snap = setGetDevice(R"({"device":[{"uid":9,"channel":[
    {"chid":1,"functype":22},{"chid":2,"functype":23},{"chid":3,"functype":24}]}]})");
  const GetDev_dev* dev = lookupGetDevDevice(snap.get(), 9);
  struct {
    std::vector<int64_t> chs;
    int expected;
  } cases[] = {{{1}, 1}, {{2}, 1}, {{3}, 0}, {{3, 4}, 0}, {{4, 2}, 1}, {{}, 0}};
  for (const auto& c : cases) {
    Owned<Scene> scene = callocScene();
    for (int64_t ch : c.chs) listAppend(Owned<Comp>(new Comp{1, 9, 0, ch}), scene->comps);
    EXPECT_EQ(sceneHasMeterOrSwitch(scene.get(), dev), c.expected);
  }
  EXPECT_EQ(sceneHasMeterOrSwitch(nullptr, dev), 0);
}

}  // namespace
}  // namespace app::test
