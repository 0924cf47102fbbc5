// Push texts of fired macros: trigger, room and target parts in English and Japanese, byte for byte.
#include <gtest/gtest.h>

#include "app/snapshot.h"
#include "engine/push.h"
#include "engine_fixture.h"

namespace app::test {
namespace {

constexpr PushLanguage EN = PushLanguage::English;
constexpr PushLanguage JA = PushLanguage::Japanese;

class PushText : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Door sensor 5.1 "Front door" in the Hall; porch light 6.1 (switch), dimmer 7.1, lock 8.1.
    ASSERT_EQ(parseAll(R"({"targetNames":{"0.5.1":"Front door","0.6.1":"Porch light","0.8.1":"Lock"},
      "rooms":[{"title":"Hall","targets":[{"dev":5,"if":0,"ch":1},{"dev":8,"if":0,"ch":1}]}]})"),
              1);
    std::lock_guard<std::mutex> lock(allDevs_mutex);
    allDev = setGetDevice(R"({"device":[
      {"uid":6,"channel":[{"chid":1,"functype":23,"name":"Switch 6"}]},
      {"uid":7,"channel":[{"chid":1,"functype":24,"name":"Lamp"}]},
      {"uid":9,"channel":[{"chid":1,"functype":31,"name":"Lock 9"}]}]})");
  }

  static GetDev_channel channel(int64_t functype, const std::string& name, int64_t sensorvalue = 0) {
    GetDev_channel c;
    c.chid = 1;
    c.functype = functype;
    c.name = name;
    c.sensorvalue = sensorvalue;
    return c;
  }
  static Owned<Scene> scene(const std::string& title, std::vector<Comp> comps) {
    Owned<Scene> s = callocScene();
    s->title = title;
    for (const Comp& c : comps) listAppend(Owned<Comp>(new Comp(c)), s->comps);
    return s;
  }
};

TEST_F(PushText, KeysPutTheInterfaceFirst) {
  EXPECT_EQ(targetNameKey({5, 0, 1}), "0.5.1");
  EXPECT_EQ(targetNameKey({259, 2, 3}), "2.259.3");
}

TEST_F(PushText, WholeTextsInBothLanguages) {
  Owned<Scene> porchOn = scene("", {{1, 6, 0, 1}});
  Owned<Scene> porchOff = scene("", {{0, 6, 0, 1}});
  Owned<Scene> evening = scene("Evening", {{1, 6, 0, 1}, {60, 7, 0, 1}, {0, 6, 0, 1}});
  Owned<Scene> dimmer = scene("", {{60, 7, 0, 1}});
  Owned<Scene> missing = scene("Gone", {{1, 42, 0, 1}});
  Owned<Scene> untitledTwo = scene("", {{1, 6, 0, 1}, {1, 7, 0, 1}});
  Owned<Scene> lockOn = scene("", {{255, 9, 0, 1}});
  Owned<Scene> negative = scene("", {{-5, 7, 0, 1}});
  const GetDev_channel door = channel(13, "Door 5");
  const GetDev_channel lock35 = channel(31, "Lock 8", 35);
  const GetDev_channel lock10 = channel(31, "Lock 8", 10);
  const GetDev_channel unnamed = channel(12, "Lux sensor");
  struct {
    PushTarget target;
    const GetDev_channel* trigger;
    const Scene* scene;
    const char* english;
    const char* japanese;
  } cases[] = {
      {{5, 0, 1}, &door, porchOn.get(), "Front door in Hall was triggered => Porch light to ON",
       "Hallの Front door 感知 => Porch light  オン!!"},
      {{5, 0, 1}, &door, porchOff.get(), "Front door in Hall was triggered => Porch light to OFF",
       "Hallの Front door 感知 => Porch light  オフ!!"},
      {{5, 0, 1}, &door, evening.get(), "Front door in Hall was triggered => Evening is executing",
       "Hallの Front door 感知 => Evening is executing"},
      {{5, 0, 1}, &door, nullptr, "Front door in Hall was triggered", "Hallの Front door 感知"},
      // Without a target name the channel's own name; no room.
      {{4, 0, 1}, &unnamed, dimmer.get(), "Lux sensor was triggered => Lamp to 60", "Lux sensor 感知 => Lamp  60!!"},
      // The door lock: its user number in English, a fixed word in Japanese, nothing at 10 or less.
      {{8, 0, 1}, &lock35, nullptr, "User 3 unlock the door in Hall was triggered", "Hallの 電子錠 感知"},
      {{8, 0, 1}, &lock10, nullptr, "in Hall was triggered", "Hallの 感知"},
      // A lock as the target keeps ON/OFF in Japanese too.
      {{4, 0, 1}, &unnamed, lockOn.get(), "Lux sensor was triggered => Lock 9 to ON", "Lux sensor 感知 => Lock 9  ON!!"},
      {{4, 0, 1}, &unnamed, negative.get(), "Lux sensor was triggered => Lamp to -5", "Lux sensor 感知 => Lamp  -5!!"},
      // No target part: a step on a channel the snapshot lacks, an untitled scene of two steps.
      {{5, 0, 1}, &door, missing.get(), "Front door in Hall was triggered", "Hallの Front door 感知"},
      {{5, 0, 1}, &door, untitledTwo.get(), "Front door in Hall was triggered", "Hallの Front door 感知"},
      // Neither trigger nor room part.
      {{3, 0, 1}, &lock10, porchOn.get(), "Lock 8 was triggered => Porch light to ON", "Lock 8 感知 => Porch light  オン!!"},
      {{3, 0, 1}, nullptr, porchOn.get(), "was triggered => Porch light to ON", "感知 => Porch light  オン!!"},
      {{3, 0, 1}, nullptr, nullptr, "was triggered", "感知"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getFullPushMsg(c.target, c.trigger, c.scene, EN), c.english);
    EXPECT_EQ(getFullPushMsg(c.target, c.trigger, c.scene, JA), c.japanese);
  }
}

TEST_F(PushText, WithoutALanguageSettingTheTextIsEnglish) {
  const GetDev_channel door = channel(13, "Door 5");
  EXPECT_EQ(getFullPushMsg({5, 0, 1}, &door, nullptr), "Front door in Hall was triggered");
}

TEST_F(PushText, TheUncalledTamperText) {
  EXPECT_EQ(getTamperLowbattPushMsg(5, 1, 4001), "alarm ON alarm ON tamper was triggered => alarm ON");
  EXPECT_EQ(getTamperLowbattPushMsg(5, 1, 4002), "alarm ON alarm ON tamper was triggered");
}

}  // namespace
}  // namespace app::test
