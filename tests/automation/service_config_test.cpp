// The configuration over the bus, on the store in a temporary root: merge, delete and rename with
// the start-up and "enablelock" refusals (answered 0), groups and titles, the whole text and the
// raw file, backups, restore, reset, the alarm switch, the event log by sequence and the settings.
#include <sys/stat.h>

#include "app/config_files.h"
#include "app/config_json.h"
#include "engine/dbus_client.h"
#include "engine/event_log.h"
#include "engine/push.h"
#include "engine_bus_fixture.h"
#include "process.h"
#include "push_standins.h"
#include "scene_flood.h"

namespace app::test {
namespace {

using dravon::test::eventually;

constexpr const char* kApp = "com.DravonTech.app";
constexpr const char* kSwitch = "com.DravonTech.switch.app";

class ServiceConfig : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    startService();
  }
  std::optional<int32_t> setAll(const std::string& text) { return ask<int32_t>(kApp, "jsonsetall", text); }
  bool exists(const std::string& name) {
    struct stat st;
    return ::stat((dataDir() + "/" + name).c_str(), &st) == 0;
  }
  std::string titles(const char* group) { return ask<std::string>(kApp, "jsongettitles", std::string(group)).value_or("(none)"); }
};

TEST_F(ServiceConfig, WritesRefusedDuringStartUpAndUnderTheLockAnswerZero) {
  struct {
    int started;
    const char* lock;
    int32_t reply;
  } cases[] = {{0, "0", 0}, {1, "1", 0}, {1, "1.9", 0}, {1, "2", 1}, {1, "", 1}};
  int n = 0;
  for (const auto& c : cases) {
    gateway_app_star2 = c.started;
    nvram("enablelock", c.lock);
    std::string title = "S" + std::to_string(++n);
    EXPECT_EQ(setAll(R"({"scenes":[{"title":")" + title + R"("}]})"), c.reply) << c.started << " " << c.lock;
    EXPECT_EQ(titles("scenes").find(title) != std::string::npos, c.reply == 1) << title;
    EXPECT_EQ(ask<int32_t>(kApp, "jsondel", R"({"scenes":[{"title":")" + title + R"("}]})"), c.reply) << title;
  }
  EXPECT_EQ(titles("scenes"), "[]");
}

TEST_F(ServiceConfig, MergeRenameDeleteAreSavedAndServed) {
  gateway_app_star2 = 1;
  nvram("enablelock", "0");
  ASSERT_EQ(setAll(R"({"scenes":[{"title":"Night","comps":[{"target":{"dev":260,"if":0,"ch":1},"value":0}]}],
    "rooms":[{"title":"Hall","camera_password":"s3cret"}],"macros":[{"title":"M","triggers":[]}],
    "schedules":[{"title":"W","macro":"M"}]})"),
            1);
  EXPECT_EQ(setAll(R"({"scenes":[{"title":"Night","comps":[{"target":{"dev":260,"if":0,"ch":1},"value":0}]}]})"), 0)
      << "nothing changed";
  // Refusals never stop a rename.
  gateway_app_star2 = 0;
  nvram("enablelock", "1");
  EXPECT_EQ(ask<int32_t>(kApp, "jsonrename", std::string(R"(["scenes","Night","Evening"])")), 1);
  EXPECT_EQ(ask<int32_t>(kApp, "jsonrename", std::string(R"(["scenes","Nope","X"])")), 0);

  struct {
    const char* group;
    const char* title;
  } groups[] = {{"scenes", "Evening"}, {"rooms", "Hall"}, {"macros", "M"}, {"schedules", "W"}};
  for (const auto& g : groups) {
    EXPECT_EQ(titles(g.group), std::string(R"([")") + g.title + R"("])");
    std::optional<std::string> records = ask<std::string>(kApp, "jsongetgroup", std::string(g.group));
    ASSERT_TRUE(records) << g.group;
    EXPECT_NE(records->find(std::string(R"("title":")") + g.title + "\""), std::string::npos) << *records;
  }
  EXPECT_EQ(callError("/x", kApp, "jsongettitles", 300, std::string("cameras")), "org.freedesktop.DBus.Error.NoReply");

  std::optional<std::string> saved = ask<std::string>(kApp, "getDat", std::string("x"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("Evening"), std::string::npos) << "the rename was saved";
  std::optional<std::string> all = ask<std::string>(kApp, "jsongetall", std::string("x"));
  ASSERT_TRUE(all);
  EXPECT_EQ(canonical(*all), canonical(getAllAppConfigText()));
  EXPECT_FALSE(logged("s3cret")) << "request texts are logged masked";
  EXPECT_EQ(controller_->eventLogSignals("jsongetall").empty(), false) << "every merge announces the configuration";
}

TEST_F(ServiceConfig, BackupRestoreAndReset) {
  gateway_app_star2 = 1;
  ASSERT_EQ(setAll(R"({"scenes":[{"title":"A"}]})"), 1);
  EXPECT_EQ(ask<int32_t>(kSwitch, "backupConfig", int32_t{0}), 1) << "only appSetup.json exists";
  EXPECT_TRUE(exists("appSetup.json_bak"));
  ASSERT_EQ(setAll(R"({"scenes":[{"title":"B"}]})"), 1);
  EXPECT_EQ(ask<int32_t>(kSwitch, "backupConfig", int32_t{0}), 2);
  EXPECT_EQ(ask<int32_t>(kSwitch, "resetConfig", int32_t{0}), 1);
  EXPECT_FALSE(exists("appSetup.json"));
  EXPECT_EQ(titles("scenes"), R"(["A","B"])") << "the configuration in memory stays";
  EXPECT_EQ(callError("/x", kApp, "getDat", 300, std::string("x")), "org.freedesktop.DBus.Error.NoReply");

  ASSERT_EQ(setAll(R"({"scenes":[{"title":"C"}]})"), 1);
  struct {
    const char* member;
    const char* titles;
  } restores[] = {{"restoreConfig2", R"(["A"])"}, {"restoreConfig", R"(["A","B"])"}, {"backupDravonData", R"(["A","B"])"}};
  for (const auto& r : restores) {
    EXPECT_EQ(ask<int32_t>(kSwitch, r.member, int32_t{0}), 1) << r.member;
    EXPECT_EQ(titles("scenes"), r.titles) << r.member;
  }
}

TEST_F(ServiceConfig, AlarmSwitchIsSaved) {
  for (int32_t enabled : {1, 0}) {
    EXPECT_EQ(ask<int32_t>(kSwitch, "setHomeScene", enabled), 1);
    std::optional<std::string> saved = ask<std::string>(kApp, "getDat", std::string("x"));
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find(R"("enabled":)" + std::to_string(enabled)), std::string::npos) << *saved;
  }
}

TEST_F(ServiceConfig, EventLogFromASequence) {
  uint32_t first = addEventLog(5002, 260, 1, std::nullopt, nullptr, nullptr)->sequence;
  addEventLog(5003, 260, 1, std::nullopt, nullptr, nullptr);
  struct {
    std::string word;
    size_t entries;
  } cases[] = {{std::to_string(first), 2}, {std::to_string(first + 1), 1}, {"abc", 2}, {std::to_string(first + 2), 0}};
  for (const auto& c : cases) {
    std::optional<std::string> text = ask<std::string>(kApp, "jsongeteventbyseq", c.word);
    ASSERT_TRUE(text) << c.word;
    JsonPtr json(json_loads(text->c_str(), 0, nullptr));
    EXPECT_EQ(json_array_size(json_object_get(json.get(), "eventLog")), c.entries) << c.word;
    EXPECT_TRUE(json_object_get(json.get(), "gateway_app_star")) << *text;
  }
  EXPECT_EQ(ask<uint32_t>(kApp, "setRecentEventLogNum", uint32_t{5}), 1u);
  EXPECT_EQ(recentLogNum.load(), 5u);
  std::optional<std::string> macros = ask<std::string>(kApp, "jsongetmacroeventbyseq", std::string("0"));
  ASSERT_TRUE(macros);
  EXPECT_NE(macros->find(R"("macroEventLog":[])"), std::string::npos) << *macros;
}

TEST_F(ServiceConfig, EngineSettings) {
  nvram("setastclock_lon", "139.7");
  nvram("setastclock_lat", "35.6");
  struct {
    const char* member;
    const char* word;
    std::atomic<int>* global;
    int expected;
  } cases[] = {{"doscenemode", "1", &Check_reply, 1}, {"doscenemode", "x", &Check_reply, 1},
               {"doscenemode", "0", &Check_reply, 0}, {"enableastclock", "1", &enast, 1},
               {"enableastclock", "0", &enast, 0},    {"doscene", "no such scene", nullptr, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ask<std::string>(kApp, c.member, std::string(c.word)), c.word) << c.member;
    if (c.global) {
      EXPECT_EQ(c.global->load(), c.expected) << c.member << " " << c.word;
    }
  }
  EXPECT_DOUBLE_EQ(lon.load(), 139.7);
  EXPECT_DOUBLE_EQ(lat.load(), 35.6);
  nvram("setastclock_lon", "1.5");
  EXPECT_EQ(callError("/x", kApp, "setastclock_lon", 300), "org.freedesktop.DBus.Error.NoReply") << "handled, no reply";
  EXPECT_DOUBLE_EQ(lon.load(), 1.5);
  EXPECT_EQ(astclockflag.load(), 1);
  setDSTflag = 0;
  callError("/x", kApp, "setDST", 300);
  EXPECT_EQ(setDSTflag.load(), 1);
  appContig_ts = 0;
  callError("/x", kApp, "enablelock", 300);
  EXPECT_EQ(appContig_ts.load(), kTestEpoch) << "enablelock stamps the configuration time";
}

TEST_F(ServiceConfig, OversizedMergesAreRefusedAndTheConfigurationStaysServed) {
  gateway_app_star2 = 1;
  nvram("enablelock", "0");
  ASSERT_EQ(setAll(R"({"scenes":[{"title":"Night"}],"rooms":[{"title":"Hall"}]})"), 1);
  const std::optional<std::string> before = ask<std::string>(kApp, "jsongetall", std::string("x"));
  ASSERT_TRUE(before);
  for (int post = 0; post < 7; ++post) {
    const std::string request = sceneFlood("P" + std::to_string(post), 900 * 1000);
    EXPECT_EQ(ask<int32_t>(kApp, "jsonsetall", request), 0) << "post " << post << ": the refusal a refused change gets";
  }
  // Answered within the caller's 5 s, unchanged, and the saved file with it.
  dravon::dbus::Message reply = dravon::dbus::call_method(env_->client(), kAppBusName, "/com/DravonTech/test", kApp,
                                                          "jsongetall", 5000, std::string("x"));
  std::string all;
  ASSERT_TRUE(reply && dravon::dbus::read_args(reply.get(), all));
  EXPECT_EQ(all, *before);
  EXPECT_LE(all.size(), configMaxBytes());
  EXPECT_EQ(ask<std::string>(kApp, "getDat", std::string("x")), before);
  EXPECT_EQ(titles("scenes"), R"(["Night"])");
  EXPECT_TRUE(logged("change refused"));

  // A merge that fits is still taken.
  EXPECT_EQ(setAll(sceneFlood("small", 20 * 1000)), 1);
}

// A reply longer than the bus carries is answered with the bus's error and the daemon stays on the
// bus (as it would if the limit were set beyond the bus's).
TEST_F(ServiceConfig, AReplyTooLongForTheBusIsAnsweredWithAnError) {
  setConfigMaxBytes(16u << 20);
  ASSERT_EQ(parseAll(sceneFlood("big", 3u << 20)), 1);
  EXPECT_GT(getAllAppConfigText().size(), kBusTextMax);
  EXPECT_EQ(callError("/x", kApp, "jsongetall", 5000, std::string("x")), DBUS_ERROR_LIMITS_EXCEEDED);
  EXPECT_EQ(callError("/x", kApp, "jsongettitles", 5000, std::string("rooms")), "") << "still on the bus";
  EXPECT_TRUE(logged("over the bus's limit"));
  setConfigMaxBytes(kConfigMaxBytesDefault);
}

TEST_F(ServiceConfig, MessageGoesToEveryPhoneUnchanged) {
  PushStandIns senders;
  const std::string text = "Hello \"you\" $USER `id`; bye";
  EXPECT_EQ(ask<std::string>("com.DravonTech.message.pushMsg", "message", text), "fail") << "no gateway identity";
  tutkUUID.set("UUID-9");
  EXPECT_EQ(ask<std::string>("com.DravonTech.message.pushMsg", "message", text), "done") << "no phone: nothing sent";
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"ios","email":"a@x"}]})"), 1);
  EXPECT_EQ(ask<std::string>("com.DravonTech.message.pushMsg", "message", text), "done");
  ASSERT_TRUE(eventually([&] { return !pushThreadRunningNow() && senders.calls().size() == 1; }));
  EXPECT_EQ(senders.calls()[0], (SenderCall{"apnsnotify", {"a", "t", "UUID-9", text}}));
  ASSERT_TRUE(eventually([&] { return controller_->recent().size() == 1; })) << "the push record is announced";
  EXPECT_NE(controller_->recent()[0].find(R"("eventCode":5032)"), std::string::npos);
}

}  // namespace
}  // namespace app::test
