// The configuration's size limit: a merge or rename whose result passes it keeps nothing of the
// request (every section as it was, field for field) and counts as no change; a merge within it
// leaves what a merge in place would; a stored file above it is not loaded, its newest backup
// within the limit is, and the file is kept aside where no save, rotation or restore replaces it.
#include <unistd.h>

#include <filesystem>

#include "app/config_files.h"
#include "store_fixture.h"

namespace app::test {
namespace {

// Every section, with every field of every record set away from its default.
const char* const kFull = R"({
 "targetNames":{"1.2.3":"Lamp"},
 "cameras":[{"uid":"cam","display":"Door","password":"pw"}],
 "macros":[{"title":"M","user_notification_message":"hi","icon_name":"i","enabled_notifications":["a","b"],
            "enabled":1,"invisible":1,"priority":3,"duration":4,"duration_type":1,
            "scene":{"title":"in","icon_name":"n","icon":"c","ID":4,"invisible":1,"buildinSiren":{"siren_type":2},
                     "comps":[{"target":{"dev":2,"if":1,"ch":1},"value":9}]},
            "triggers":[{"target":{"dev":3,"if":0,"ch":1},"op":">","field":"t","duration":5,"threshold":6}]}],
 "scenes":[{"title":"S","icon_name":"n","icon":"c","ID":7,"invisible":1,"buildinSiren":{"siren_type":1},
            "comps":[{"target":{"dev":2,"if":0,"ch":1},"value":1}]}],
 "schedules":[{"title":"W","icon_name":"n","icon":"c","enabled":1,"home_security_alarm":1,"repeat_type":2,
               "start_month":1,"start_day":2,"start_hour":3,"start_minute":4,"end_month":5,"end_day":6,
               "end_hour":7,"end_minute":8,"weekdays":65,"invisible":1,"macro":{"title":"own","priority":2}}],
 "rooms":[{"title":"R","icon_name":"n","icon":"c","camera":"cam","camera_password":"pw",
           "targets":[{"dev":2,"if":0,"ch":1}],"extra_camera":[{"camera":"c1","camera_password":"p1"}]}],
 "eventFilter":[{"uid":5,"channel":1,"eventCode":4001}],
 "registeredDevices":[{"token":"t1","app_id":"a","email":"e","username":"u","password":"p","gateway_name":"g",
                       "platform":"ios","update_ts":5,"disable_notifications":1}],
 "alarm":{"duration":9,"enabled":1,"siren_type":2,"trigger_duration":4}})";

// `n` entries of a section, each about 200 bytes in the configuration text.
std::string many(const std::string& section, int n) {
  std::string entries;
  for (int i = 0; i < n; ++i) {
    std::string t = "T" + std::to_string(i) + std::string(60, 'x');
    std::string e;
    if (section == "targetNames")
      e = "\"" + t + "\":\"" + t + "\"";
    else if (section == "cameras")
      e = R"({"uid":")" + t + R"(","display":")" + t + "\"}";
    else if (section == "eventFilter")
      e = R"({"uid":)" + std::to_string(1000 + i) + "}";
    else if (section == "registeredDevices")
      e = R"({"token":")" + t + R"(","email":")" + t + "\"}";
    else
      e = R"({"title":")" + t + R"(","icon_name":")" + t + "\"}";
    entries += (i ? "," : "") + e;
  }
  return section == "targetNames" ? "{" + entries + "}" : "[" + entries + "]";
}

class ConfigLimit : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(parseAll(kFull), 1);
    before_ = getAllAppConfigText();
    setConfigMaxBytes(before_.size() + 2000);
    engine_.signals.clear();
  }
  void TearDown() override {
    setConfigMaxBytes(kConfigMaxBytesDefault);
    StoreTest::TearDown();
  }
  std::string before_;
};

// Each request changes the records it names (so their restore is checked field by field) and
// grows the configuration past the limit.
TEST_F(ConfigLimit, AMergePastTheLimitKeepsNothingOfTheRequest) {
  const char* const sections[] = {"targetNames", "cameras",     "macros",           "scenes", "schedules",
                                  "rooms",       "eventFilter", "registeredDevices"};
  const char* const edits = R"("targetNames":{"1.2.3":"Other"},"cameras":[{"uid":"cam","password":"new"}],
    "scenes":[{"title":"S","ID":8,"comps":[{"target":{"dev":2,"if":0,"ch":1},"value":2}],"buildinSiren":{"siren_type":3}}],
    "macros":[{"title":"M","priority":9,"scene":{"title":"in","comps":[{"target":{"dev":4,"if":0,"ch":1}}]}}],
    "schedules":[{"title":"W","weekdays":1,"macro":{"title":"own","priority":5}}],
    "rooms":[{"title":"R","camera_password":"x","targets":[{"dev":8,"if":0,"ch":1}]}],
    "registeredDevices":[{"token":"t1","email":"new"}],"alarm":{"duration":1,"enabled":0})";
  for (const char* section : sections) {
    // The growing section last: an object member given twice counts once, the last time.
    std::string doc = std::string("{") + edits + ",\"" + section + "\":" + many(section, 200) + "}";
    EXPECT_EQ(parseAll(doc), 0) << section;
    EXPECT_EQ(getAllAppConfigText(), before_) << section;
    EXPECT_TRUE(loggedRecently("change refused")) << section;
    ASSERT_FALSE(engine_.signals.empty()) << section;
    EXPECT_EQ(engine_.signals.back().second, before_) << section << ": the unchanged configuration is announced";
  }
  // Within the limit the same edits are kept.
  EXPECT_EQ(parseAll(std::string("{") + edits + "}"), 1);
  EXPECT_TRUE(sectionHolds("scenes", R"([{"title":"S","ID":8,"buildinSiren":{"siren_type":3}}])"));
  EXPECT_TRUE(sectionHolds("alarm", R"({"duration":1,"enabled":0,"siren_type":2})"));
  EXPECT_LE(getAllAppConfigText().size(), configMaxBytes());
}

// A merge is made on copies of the sections it names: what it leaves is what the same merge made
// in place leaves, every field of every record.
TEST_F(ConfigLimit, AStagedMergeLeavesWhatAMergeInPlaceLeaves) {
  parseAll(kFull);
  EXPECT_EQ(getAllAppConfigText(), before_) << "the same again";
  const std::string edits = R"({"targetNames":{"4.5.6":"Fan"},"cameras":[{"uid":"cam2"}],
    "macros":[{"title":"M2","scene":"S"}],"scenes":[{"title":"S","comps":[{"target":{"dev":5,"if":0,"ch":1},"value":3}]}],
    "schedules":[{"title":"W2","macro":"M"}],"rooms":[{"title":"R","targets":[{"dev":8,"if":0,"ch":1}]}],
    "eventFilter":[{"uid":6}],"registeredDevices":[{"token":"t2"}],"alarm":{"siren_type":3}})";
  ASSERT_EQ(parseAll(edits), 1);
  const std::string staged = getAllAppConfigText();

  emptyAllLists();
  for (const char* doc : {kFull, edits.c_str()}) {
    JsonPtr root(json_loads(doc, 0, nullptr));
    ASSERT_TRUE(root);
    mergeAppConfig(root.get());
  }
  EXPECT_EQ(staged, getAllAppConfigText());
}

TEST_F(ConfigLimit, AMergeUpToTheLimitIsKept) {
  std::string grown;
  int n = 0;
  // Cameras one by one until the next would not fit: every merge up to there is kept.
  for (; n < 100; ++n) {
    std::string doc = R"({"cameras":[{"uid":"c)" + std::to_string(n) + R"(","display":")" + std::string(80, 'd') + "\"}]}";
    if (parseAll(doc) != 1) break;
    grown = getAllAppConfigText();
  }
  EXPECT_GT(n, 5);
  EXPECT_LT(n, 100);
  EXPECT_LE(grown.size(), configMaxBytes());
  EXPECT_GT(grown.size() + 200, configMaxBytes()) << "refused only when it would not fit";
  EXPECT_EQ(getAllAppConfigText(), grown);
}

TEST_F(ConfigLimit, ARenamePastTheLimitKeepsTheOldTitle) {
  setConfigMaxBytes(before_.size() + 10);
  const std::string longTitle(120, 'L');
  EXPECT_EQ(parseRename(R"(["scenes","S",")" + longTitle + "\"]"), 0);
  EXPECT_EQ(getAllAppConfigText(), before_);
  EXPECT_EQ(parseRename(R"(["scenes","S","S2"])"), 1) << "a rename that fits";
  EXPECT_TRUE(sectionHolds("scenes", R"([{"title":"S2","ID":7}])"));
}

TEST_F(ConfigLimit, AStoredFilePastTheLimitIsNotLoaded) {
  ASSERT_EQ(saveJsonToFlash(), 0);
  ASSERT_EQ(backupConfig(), 1);  // the good copy as appSetup.json_bak
  // A bigger configuration saved while the limit was higher.
  setConfigMaxBytes(kConfigMaxBytesDefault);
  ASSERT_EQ(parseAll(std::string(R"({"cameras":)") + many("cameras", 200) + "}"), 1);
  ASSERT_EQ(saveJsonToFlash(), 0);
  const std::string oversized = getAllAppConfigText();
  setConfigMaxBytes(before_.size() + 2000);

  EXPECT_EQ(appConfigParser(), 1);
  EXPECT_EQ(getAllAppConfigText(), before_) << "the backup within the limit is loaded";
  EXPECT_TRUE(loggedRecently("over the configuration limit"));
  EXPECT_EQ(getDat(), std::nullopt) << "nor served as it is";
  EXPECT_EQ(jsonStrReadFromFile(dataFile("appSetup.json.oversized")), oversized) << "the file itself is kept";

  ASSERT_EQ(unlink(dataFile("appSetup.json_bak").c_str()), 0);
  EXPECT_EQ(appConfigParser(), -1) << "no copy within the limit: nothing loaded";
  EXPECT_TRUE(sectionHolds("scenes", "[]"));
}

// Writes a framed configuration of `cameras` cameras at `path`; the file's bytes.
std::string putConfig(const std::string& path, int cameras) {
  const std::string text = std::string(R"({"cameras":)") + many("cameras", cameras) + "}";
  EXPECT_EQ(bufWriteToFile(path, text, static_cast<uint32_t>(text.size() + 1)), 0);
  return dravon::read_file(path).value_or("");
}

// A file of the set past the limit at start-up, then every write that could replace it: a merge
// saved, two backup rotations. The next one at the same name never replaces the one kept before.
TEST_F(ConfigLimit, AStoredFilePastTheLimitIsKeptAsideBeforeAnythingReplacesIt) {
  for (const std::string name : {"appSetup.json", "appSetup.json_bak", "appSetup.json_bak2"}) {
    SCOPED_TRACE(name);
    for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/mnt/DravonData"))
      std::filesystem::remove(e.path());
    if (name != "appSetup.json") {
      ASSERT_EQ(saveJsonToFlash(), 0);
    }
    const std::string original = putConfig(dataFile(name), 200);
    ASSERT_GT(original.size(), configMaxBytes());

    appConfigParser();
    EXPECT_TRUE(loggedRecently(dataFile(name) + " is " + std::to_string(original.size()) +
                               " bytes, over the configuration limit of " + std::to_string(configMaxBytes()) +
                               ": not loaded, kept as " + dataFile(name + ".oversized")));
    EXPECT_EQ(parseAll(R"({"scenes":[{"title":")" + name + "\"}]}"), 1);
    ASSERT_EQ(saveJsonToFlash(), 0);
    backupConfig();
    backupConfig();
    EXPECT_EQ(dravon::read_file(dataFile(name + ".oversized")), original);
    EXPECT_EQ(jsonStrReadFromFile(dataFile("appSetup.json")), getAllAppConfigText()) << "the live file is the new one";

    const std::string second = putConfig(dataFile(name), 201);
    appConfigParser();
    EXPECT_EQ(dravon::read_file(dataFile(name + ".oversized.2")), second);
    EXPECT_EQ(dravon::read_file(dataFile(name + ".oversized")), original);
  }
}

// A backup past the limit that appeared after start-up: the restore keeps it aside and does not
// put it in place of the live file, which is loaded again.
TEST_F(ConfigLimit, ARestoreKeepsABackupPastTheLimitAside) {
  ASSERT_EQ(saveJsonToFlash(), 0);
  const std::optional<std::string> live = dravon::read_file(dataFile("appSetup.json"));
  const std::string original = putConfig(dataFile("appSetup.json_bak"), 200);

  EXPECT_EQ(restoreConfig(1), 0);
  EXPECT_EQ(dravon::read_file(dataFile("appSetup.json_bak.oversized")), original);
  EXPECT_TRUE(loggedRecently("kept as " + dataFile("appSetup.json_bak.oversized")));
  EXPECT_EQ(dravon::read_file(dataFile("appSetup.json")), live);
  EXPECT_EQ(getAllAppConfigText(), before_);
}

}  // namespace
}  // namespace app::test
