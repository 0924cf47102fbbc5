// The configuration merge: find-or-create by key, the change rules of each field, the refusals,
// and the "jsongetall" signal.
#include "store_fixture.h"

namespace app::test {
namespace {

std::string chars(size_t n) { return std::string(n, 'x'); }

struct MergeCase {
  const char* name;
  std::vector<std::string> before;  // merged first
  std::string doc;
  int result;
  const char* section;
  std::string expected;  // what the section holds afterwards (see holds())
};

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name << ": " << c.before.size() << " merged before, then " << c.doc << " -> " << c.result << ", "
      << c.section << " holding " << c.expected;
}

class Merge : public StoreTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, FollowsTheChangeRules) {
  const MergeCase& c = GetParam();
  for (const std::string& doc : c.before) parseAll(doc);
  EXPECT_EQ(parseAll(c.doc), c.result);
  EXPECT_TRUE(sectionHolds(c.section, c.expected));
}

const std::string kComp = R"({"scenes":[{"title":"S","comps":[{"target":{"dev":2,"if":0,"ch":1},"value":99}]}]})";
const std::string kTwoTriggers =
    R"({"macros":[{"title":"M","triggers":[{"target":{"dev":2,"if":0,"ch":1},"op":">","threshold":5},)"
    R"({"target":{"dev":3,"if":0,"ch":1},"op":"<"}]}]})";

const MergeCase kMergeCases[] = {
    {"EmptyDocument", {}, "{}", 0, "scenes", "[]"},
    {"WheneverPresentKeysChangeAgain", {kComp + ""}, R"({"macros":[{"title":"M","enabled":1}]})", 1, "macros",
     R"([{"title":"M","enabled":1}])"},
    {"RepeatedCompsChangeNothing", {kComp}, kComp, 0, "scenes",
     R"([{"title":"S","comps":[{"target":{"dev":2,"if":0,"ch":1},"value":99}]}])"},
    {"CompWithoutValueResetsIt", {kComp}, R"({"scenes":[{"title":"S","comps":[{"target":{"dev":2,"if":0,"ch":1}}]}]})", 1,
     "scenes", R"([{"comps":[{"value":0}]}])"},
    {"CompWithoutTargetIsAddedEachTime", {R"({"scenes":[{"title":"S","comps":[{"value":5}]}]})"},
     R"({"scenes":[{"title":"S","comps":[{"value":5}]}]})", 1, "scenes",
     R"([{"comps":[{"target":{"dev":0,"if":0,"ch":0},"value":5},{"target":{"dev":0,"if":0,"ch":0},"value":5}]}])"},
    {"TriggerWithKnownTargetIsUpdated", {kTwoTriggers},
     R"({"macros":[{"title":"M","triggers":[{"target":{"dev":2,"if":0,"ch":1},"threshold":7}]}]})", 1, "macros",
     R"([{"triggers":[{"op":">","threshold":7,"target":{"dev":2}},{"op":"<","threshold":0,"target":{"dev":3}}]}])"},
    {"SceneTitleDropsTheInlineScene", {R"({"macros":[{"title":"M","scene":{"title":"in","comps":[]}}]})"},
     R"({"macros":[{"title":"M","scene":"S"}]})", 1, "macros", R"([{"scene":"S"}])"},
    {"InlineSceneClearsTheTitle", {R"({"macros":[{"title":"M","scene":"S"}]})"},
     R"({"macros":[{"title":"M","scene":{"title":"in"}}]})", 1, "macros",
     R"([{"scene":{"title":"in","comps":[],"ID":0}}])"},
    {"ScheduleFindsAMacroOfTheSameDocument", {}, R"({"macros":[{"title":"M"}],"schedules":[{"title":"W","macro":"M"}]})",
     1, "schedules", R"([{"title":"W","macro":"M"}])"},
    {"ScheduleKeepsItsMacroWhenTheNewOneIsUnknown", {R"({"macros":[{"title":"M"}],"schedules":[{"title":"W","macro":"M"}]})"},
     R"({"schedules":[{"title":"W","macro":"nope"}]})", 0, "schedules", R"([{"macro":"M"}])"},
    {"ScheduleCarriesItsOwnMacro", {}, R"({"schedules":[{"title":"W","weekdays":65,"macro":{"title":"own","priority":2}}]})", 1,
     "schedules", R"([{"weekdays":65,"invisible":0,"macro":{"title":"own","priority":2}}])"},
    {"FiveNotificationsKeepThree", {}, R"({"macros":[{"title":"M","enabled_notifications":["a","b","c","d","e"]}]})", 1,
     "macros", R"([{"enabled_notifications":["a","b","c"]}])"},
    {"NotificationThatIsNoStringKeepsItsSlot", {R"({"macros":[{"title":"M","enabled_notifications":["a","b"]}]})"},
     R"({"macros":[{"title":"M","enabled_notifications":[1,"x"]}]})", 1, "macros", R"([{"enabled_notifications":["a","x"]}])"},
    {"TitleOf126CharactersIsStored", {}, R"({"scenes":[{"title":")" + chars(126) + R"("}]})", 1, "scenes",
     R"([{"title":")" + chars(126) + R"("}])"},
    {"TitleOf127CharactersIsRefusedEveryTime", {R"({"scenes":[{"title":")" + chars(127) + R"("}]})"},
     R"({"scenes":[{"title":")" + chars(127) + R"("}]})", 0, "scenes", "[]"},
    {"OverlongTextKeepsTheOldValue", {R"({"scenes":[{"title":"S","icon":"old"}]})"},
     R"({"scenes":[{"title":"S","icon":")" + chars(127) + R"("}]})", 1, "scenes", R"([{"icon":"old"}])"},
    {"WrongTypesCountAsAbsent", {R"({"scenes":[{"title":"S","ID":4}]})"},
     R"({"scenes":[{"title":"S","ID":"5","invisible":1.5,"icon":7}]})", 0, "scenes", R"([{"ID":4,"invisible":0,"icon":""}])"},
    {"SirenWithItsType", {}, R"({"scenes":[{"title":"S","buildinSiren":{"siren_type":2}}]})", 1, "scenes",
     R"([{"buildinSiren":{"siren_type":2}}])"},
    {"SirenWithoutTypeIsNotCreated", {}, R"({"scenes":[{"title":"S","buildinSiren":{}}]})", 1, "scenes",
     R"([{"buildinSiren":null}])"},
    {"AllNegativeFilterIsAddedOnce", {R"({"eventFilter":[{}]})"}, R"({"eventFilter":[{}]})", 0, "eventFilter", "[{}]"},
    {"EqualFilterIsAddedOnce", {R"({"eventFilter":[{"uid":5,"eventCode":4001}]})"},
     R"({"eventFilter":[{"uid":5,"eventCode":4001}]})", 0, "eventFilter", R"([{"uid":5,"eventCode":4001,"channel":null}])"},
    {"FilterWithUidOnly", {}, R"({"eventFilter":[{"uid":5}]})", 1, "eventFilter",
     R"([{"uid":5,"channel":null,"eventCode":null}])"},
    {"TargetNameThatIsNoStringEndsTheSection", {}, R"({"targetNames":{"a":"1","b":2,"c":"3"}})", 1, "targetNames",
     R"({"a":"1","b":null,"c":null})"},
    {"EntryThatIsNoObjectEndsTheWalk", {}, R"({"rooms":[{"title":"A"},5,{"title":"B"}]})", 1, "rooms", R"([{"title":"A"}])"},
    {"RoomWithoutTitleMergesNothing", {}, R"({"rooms":[{"icon":"x"}]})", 0, "rooms", "[]"},
    {"RoomTargetIsAddedOnce", {R"({"rooms":[{"title":"R","targets":[{"dev":2,"if":0,"ch":1}]}]})"},
     R"({"rooms":[{"title":"R","targets":[{"dev":2,"if":0,"ch":1}]}]})", 0, "rooms", R"([{"targets":[{"dev":2}]}])"},
    {"UnnamedExtraCameraIsAddedEachTime", {R"({"rooms":[{"title":"R","extra_camera":[{"camera_password":"p"}]}]})"},
     R"({"rooms":[{"title":"R","extra_camera":[{"camera_password":"p"}]}]})", 1, "rooms",
     R"([{"extra_camera":[{"camera":"","camera_password":"p"},{"camera":"","camera_password":"p"}]}])"},
    {"CameraWithoutUidIsAddedEachTime", {R"({"cameras":[{"display":"d"}]})"}, R"({"cameras":[{"display":"d"}]})", 1,
     "cameras", R"([{"uid":""},{"uid":""}])"},
    {"PhoneWithoutTokenIsSkipped", {}, R"({"registeredDevices":[{"email":"e"}]})", 0, "registeredDevices", "[]"},
    {"PhoneFields", {}, R"({"registeredDevices":[{"token":"t","email":"e","ver":"9","update_ts":7}]})", 1,
     "registeredDevices", R"([{"token":"t","email":"e","ver":"","update_ts":7}])"},
    {"TokenOf1023CharactersIsStored", {}, R"({"registeredDevices":[{"token":")" + chars(1023) + R"("}]})", 1,
     "registeredDevices", R"([{"token":")" + chars(1023) + R"("}])"},
    {"TokenOf1024CharactersIsRefused", {}, R"({"registeredDevices":[{"token":")" + chars(1024) + R"("}]})", 0,
     "registeredDevices", "[]"},
    {"NoAlarmGivesTheDefaults", {}, "{}", 0, "alarm", R"({"duration":3,"enabled":0,"siren_type":1,"trigger_duration":3})"},
    {"EmptyAlarmGivesZeros", {}, R"({"alarm":{}})", 0, "alarm",
     R"({"duration":0,"enabled":0,"siren_type":0,"trigger_duration":0})"},
    {"AlarmFields", {}, R"({"alarm":{"enabled":1,"duration":"9"}})", 1, "alarm", R"({"duration":0,"enabled":1})"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Merge, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& i) { return i.param.name; });

TEST_F(StoreTest, KeysTooLongToStoreAreRefusedInEverySection) {
  std::string key = chars(127);
  std::string doc = R"({"targetNames":{")" + key + R"(":"v","k":"w"},"cameras":[{"uid":")" + key +
                    R"("}],"macros":[{"title":")" + key + R"("}],"schedules":[{"title":")" + key +
                    R"("}],"rooms":[{"title":")" + key + R"(","extra_camera":[]},{"title":"R","extra_camera":[{"camera":")" +
                    key + R"("}]}]})";
  EXPECT_EQ(parseAll(doc), 1);
  EXPECT_TRUE(sectionHolds("targetNames", R"({"k":"w"})"));
  for (const char* empty : {"cameras", "macros", "schedules"}) EXPECT_TRUE(sectionHolds(empty, "[]"));
  EXPECT_TRUE(sectionHolds("rooms", R"([{"title":"R","extra_camera":[]}])"));
}

TEST_F(StoreTest, EveryObjectDocumentIsAnnounced) {
  struct {
    const char* doc;
    bool announced;
  } cases[] = {{"{}", true}, {R"({"rooms":5})", true}, {"[]", false}, {"{", false}, {"", false}};
  for (const auto& c : cases) {
    engine_.signals.clear();
    EXPECT_EQ(parseAll(c.doc), 0) << c.doc;
    ASSERT_EQ(engine_.signals.size(), c.announced ? 1u : 0u) << c.doc;
    if (c.announced) {
      EXPECT_EQ(engine_.signals[0].first, "jsongetall");
      EXPECT_EQ(engine_.signals[0].second, getAllAppConfigText());
    }
  }
}

TEST_F(StoreTest, ListsKeepInsertionOrder) {
  parseAll(R"({"scenes":[{"title":"R1"},{"title":"R2"}]})");
  parseAll(R"({"scenes":[{"title":"R3"},{"title":"R1","icon":"i"}]})");
  EXPECT_TRUE(sectionHolds("scenes", R"([{"title":"R1","icon":"i"},{"title":"R2"},{"title":"R3"}])"));
}

}  // namespace
}  // namespace app::test
