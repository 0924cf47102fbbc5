// Rename and delete requests: which titles change, which records or parts go, what each reports.
#include "store_fixture.h"

namespace app::test {
namespace {

const char* const kBase = R"({
 "macros":[{"title":"M","scene":"S","triggers":[{"target":{"dev":2,"if":0,"ch":1}},{"target":{"dev":3,"if":0,"ch":1}}]},
           {"title":"N","scene":{"title":"in","comps":[{"target":{"dev":2,"if":0,"ch":1},"value":1}],
                                 "buildinSiren":{"siren_type":1}}}],
 "scenes":[{"title":"S","comps":[{"target":{"dev":2,"if":0,"ch":1},"value":1},{"target":{"dev":3,"if":0,"ch":1},"value":2}],
            "buildinSiren":{"siren_type":1}},{"title":"T"}],
 "schedules":[{"title":"W","macro":"M"},{"title":"X","macro":{"title":"own"}}],
 "rooms":[{"title":"R","targets":[{"dev":2,"if":0,"ch":1}],"extra_camera":[{"camera":"c1"}]},{"title":"Q"}],
 "cameras":[{"uid":"cam"}],
 "targetNames":{"k":"label","j":"x"},
 "eventFilter":[{"uid":5},{"uid":5,"channel":2},{"uid":6,"eventCode":4001}],
 "registeredDevices":[{"token":"t1"},{"token":"t2"}]})";

struct RequestCase {
  const char* name;
  std::string request;
  int result;
  const char* section;
  std::string expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name << ": " << c.request << " -> " << c.result << ", " << c.section << " holding " << c.expected;
}

class Rename : public StoreTest, public ::testing::WithParamInterface<RequestCase> {};
class Delete : public StoreTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Rename, ChangesOnlyTheRecordsOwnTitle) {
  const RequestCase& c = GetParam();
  ASSERT_EQ(parseAll(kBase), 1);
  EXPECT_EQ(parseRename(c.request), c.result);
  EXPECT_TRUE(sectionHolds(c.section, c.expected));
}

TEST_P(Delete, RemovesWhatTheRequestNames) {
  const RequestCase& c = GetParam();
  ASSERT_EQ(parseAll(kBase), 1);
  EXPECT_EQ(parseToDel(c.request), c.result);
  EXPECT_TRUE(sectionHolds(c.section, c.expected));
}

const RequestCase kRenameCases[] = {
    {"Scene", R"(["scenes","S","B"])", 1, "scenes", R"([{"title":"B"},{"title":"T"}])"},
    {"MacroStillNamesTheOldSceneTitle", R"(["scenes","S","B"])", 1, "macros", R"([{"scene":"S"},{}])"},
    {"ToItsOwnTitle", R"(["scenes","S","S"])", 0, "scenes", R"([{"title":"S"},{"title":"T"}])"},
    {"ToATitleInUse", R"(["scenes","S","T"])", 0, "scenes", R"([{"title":"S"},{"title":"T"}])"},
    {"UnknownOldTitle", R"(["scenes","nope","B"])", 0, "scenes", R"([{"title":"S"},{"title":"T"}])"},
    {"Macro", R"(["macros","M","M2"])", 1, "macros", R"([{"title":"M2"},{"title":"N"}])"},
    {"ScheduleMacroTitleStays", R"(["macros","M","M2"])", 1, "schedules", R"([{"macro":"M"},{}])"},
    {"Room", R"(["rooms","R","R2"])", 1, "rooms", R"([{"title":"R2"},{"title":"Q"}])"},
    {"Schedule", R"(["schedules","W","W2","ignored"])", 1, "schedules", R"([{"title":"W2"},{"title":"X"}])"},
    {"NewTitleTooLong", R"(["scenes","S",")" + std::string(127, 'x') + R"("])", 0, "scenes", R"([{"title":"S"},{}])"},
    {"UnknownGroup", R"(["cameras","cam","c2"])", 0, "cameras", R"([{"uid":"cam"}])"},
    {"GroupOnly", R"(["scenes"])", 0, "scenes", R"([{"title":"S"},{}])"},
    {"NewTitleNotAString", R"(["scenes","S",5])", 0, "scenes", R"([{"title":"S"},{}])"},
};

const RequestCase kDeleteCases[] = {
    {"MacroWhole", R"({"macros":[{"title":"M"}]})", 1, "macros", R"([{"title":"N"}])"},
    {"MacroTrigger", R"({"macros":[{"title":"M","triggers":[{"target":{"dev":2,"if":0,"ch":1}}]}]})", 1, "macros",
     R"([{"title":"M","triggers":[{"target":{"dev":3}}]},{"title":"N"}])"},
    {"MacroTriggerThatMatchesNothingKeepsTheMacro", R"({"macros":[{"title":"M","triggers":[{"target":{"dev":9}}]}]})", 0,
     "macros", R"([{"title":"M","triggers":[{},{}]},{"title":"N"}])"},
    {"MacroOtherSceneTitleRemovesNothing",
     R"({"macros":[{"title":"M","scene":"other","triggers":[{"target":{"dev":2,"if":0,"ch":1}}]}]})", 0, "macros",
     R"([{"scene":"S","triggers":[{},{}]},{}])"},
    {"MacroSceneTitle", R"({"macros":[{"title":"M","scene":"S"}]})", 1, "macros",
     R"([{"title":"M","scene":null,"triggers":[{},{}]},{}])"},
    {"MacroWholeInlineScene", R"({"macros":[{"title":"N","scene":{}}]})", 1, "macros", R"([{},{"title":"N","scene":null}])"},
    {"MacroInlineSceneSiren", R"({"macros":[{"title":"N","scene":{"buildinSiren":{}}}]})", 1, "macros",
     R"([{},{"scene":{"buildinSiren":null,"comps":[{"value":1}]}}])"},
    {"MacroSceneObjectWithoutInlineScene", R"({"macros":[{"title":"M","scene":{}}]})", 0, "macros",
     R"([{"title":"M","scene":"S"},{}])"},
    {"SceneWithEmptyCompsGoesWhole", R"({"scenes":[{"title":"S","comps":[]}]})", 1, "scenes", R"([{"title":"T"}])"},
    {"SceneComp", R"({"scenes":[{"title":"S","comps":[{"target":{"dev":2,"if":0,"ch":1}}]}]})", 1, "scenes",
     R"([{"title":"S","comps":[{"value":2}]},{}])"},
    {"SceneCompWithoutTargetIsSkipped", R"({"scenes":[{"title":"S","comps":[{"value":1},{"target":{"dev":3,"if":0,"ch":1}}]}]})",
     1, "scenes", R"([{"title":"S","comps":[{"value":1}]},{}])"},
    {"SceneSiren", R"({"scenes":[{"title":"S","buildinSiren":{}}]})", 1, "scenes",
     R"([{"buildinSiren":null,"comps":[{},{}]},{}])"},
    {"SceneCompThatMatchesNothing", R"({"scenes":[{"title":"S","comps":[{"target":{"dev":9}}]}]})", 0, "scenes",
     R"([{"title":"S","comps":[{},{}]},{}])"},
    {"RoomExtraCameraItDoesNotHaveKeepsTheRoom", R"({"rooms":[{"title":"R","extra_camera":[{"camera":"zz"}]}]})", 0, "rooms",
     R"([{"title":"R","extra_camera":[{"camera":"c1"}],"targets":[{}]},{"title":"Q"}])"},
    {"RoomExtraCamera", R"({"rooms":[{"title":"R","extra_camera":[{"camera":"c1"}]}]})", 1, "rooms",
     R"([{"title":"R","extra_camera":[],"targets":[{}]},{}])"},
    {"RoomTarget", R"({"rooms":[{"title":"R","targets":[{"dev":2,"if":0,"ch":1}]}]})", 1, "rooms",
     R"([{"title":"R","targets":[],"extra_camera":[{}]},{}])"},
    {"TwoRoomsWhole", R"({"rooms":[{"title":"R"},{"title":"Q"}]})", 1, "rooms", "[]"},
    {"ScheduleWithoutTitleIsSkipped", R"({"schedules":[{"icon":"x"},{"title":"W"}]})", 1, "schedules", R"([{"title":"X"}])"},
    {"UnknownScheduleEndsTheSection", R"({"schedules":[{"title":"nope"},{"title":"W"}]})", 0, "schedules",
     R"([{"title":"W"},{"title":"X"}])"},
    {"ScheduleMacroTitle", R"({"schedules":[{"title":"W","macro":"M"}]})", 1, "schedules",
     R"([{"title":"W","macro":null},{}])"},
    {"ScheduleOwnMacro", R"({"schedules":[{"title":"X","macro":{"title":"own"}}]})", 1, "schedules",
     R"([{},{"title":"X","macro":null}])"},
    {"TargetNameWhateverItsLabel", R"({"targetNames":{"k":""}})", 1, "targetNames", R"({"k":null,"j":"x"})"},
    {"AllNegativeFilterRemovesNothing", R"({"eventFilter":[{}]})", 0, "eventFilter", "[{},{},{}]"},
    {"NewestMatchingFilter", R"({"eventFilter":[{"uid":5}]})", 1, "eventFilter",
     R"([{"uid":5,"channel":2},{"uid":6,"eventCode":4001}])"},
    {"Phone", R"({"registeredDevices":[{"token":"t1"}]})", 1, "registeredDevices", R"([{"token":"t2"}])"},
    {"Camera", R"({"cameras":[{"uid":"cam"}]})", 1, "cameras", "[]"},
    {"EntryThatIsNoObjectEndsTheSection", R"({"cameras":[5,{"uid":"cam"}]})", 0, "cameras", R"([{"uid":"cam"}])"},
};

auto caseName = [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, Rename, ::testing::ValuesIn(kRenameCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, Delete, ::testing::ValuesIn(kDeleteCases), caseName);

TEST_F(StoreTest, RenameAnnouncesEveryRequestAndDeleteEveryObject) {
  struct {
    int (*request)(const std::string&);
    const char* text;
    bool announced;
  } cases[] = {{parseRename, "[]", true},  {parseRename, "not json", true}, {parseRename, "{}", true},
               {parseToDel, "{}", true},   {parseToDel, "[]", false},       {parseToDel, "{", false}};
  for (const auto& c : cases) {
    engine_.signals.clear();
    EXPECT_EQ(c.request(c.text), 0) << c.text;
    EXPECT_EQ(engine_.signals.size(), c.announced ? 1u : 0u) << c.text;
  }
}

}  // namespace
}  // namespace app::test
