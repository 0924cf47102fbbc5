// The automation-settings keywords through a real Apache against the real automation daemon `app`:
// settings stored as sent and read back, the calls that the daemon never answers, configuration
// writes refused during start-up and while locked, the event logs, scenes, user data and the
// configuration files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "dravonlog.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* kAppBus = "com.dravon-tech.www.app";
constexpr const char* kSeededConfig = R"({"scenes":[{"title":"Evening"},{"title":"Night"}]})";

std::string setting(const char* key) { return nvram_bufget(1, key); }
// The wall clock's second as the daemons read it (time() may lag behind it by a tick).
long now() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The event-log text carries the daemon's current second ("Now_timeStamp"), so two texts fetched
// one after the other may differ there: the text with that number cut out, and the number (-1 when
// there is none).
std::pair<std::string, long> split_now(std::string text) {
  const std::string key = "\"Now_timeStamp\":";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {text, -1};
  const size_t from = at + key.size();
  const size_t to = text.find_first_not_of("0123456789", from);
  if (to == from) return {text, -1};
  const long value = std::atol(text.substr(from, to - from).c_str());
  text.erase(from, to - from);
  return {text, value};
}

class AutomationKeywords : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(write_file_atomic(root("/etc/app.conf"), "lan_interface=lo\n"));
    ASSERT_TRUE(make_dirs(root("/mnt/DravonData")));
    start({}, false);
    engine_ = Process::start({APP_PROGRAM});
    ASSERT_TRUE(env_.wait_for_name(kAppBus));
  }
  void TearDown() override { engine_.stop(); }

  // A call of the test's own to the daemon: its string reply, or nothing.
  template <class T, class... A>
  std::optional<T> ask(const char* member, const A&... args) {
    auto reply = dbus::call_method(env_.client(), kAppBus, "/com/DravonTech/test", "com.DravonTech.app", member, 3000,
                                   args...);
    T value{};
    if (!reply || !dbus::read_args(reply.get(), value)) return std::nullopt;
    return value;
  }
  // A device event as the controller daemon sends it (from the process that owns its name).
  void trigger(uint16_t code, uint16_t gid, uint16_t channel, const std::string& payload) {
    ASSERT_TRUE(dbus::emit_signal(env_.client(), "/com/DravonTech/sdk", "com.DravonTech.signal.event", "triggerAPP",
                                  code, gid, channel, static_cast<uint16_t>(payload.size()), payload));
  }
  // Ends the daemon's start-up with the controller's "started" event (resent until the queue, which
  // opens last, takes it) and stores two scenes.
  void started() {
    bool seeded = eventually(
        [&] {
          trigger(100, 0, 0, "");
          return eventually([&] { return ask<int32_t>("jsonsetall", std::string(kSeededConfig)) == 1; },
                            std::chrono::milliseconds(300));
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(seeded);
  }
  std::string data_file(const std::string& name) { return read_file(root("/mnt/DravonData/" + name)).value_or("(none)"); }

  struct Row {
    std::string query;
    std::string body;
    std::map<std::string, std::string> settings = {};  // stored afterwards
  };
  void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      EXPECT_EQ(network(row.query), row.body) << row.query;
      for (const auto& [key, value] : row.settings) EXPECT_EQ(setting(key.c_str()), value) << row.query;
    }
  }

  Process engine_;
};

TEST_F(AutomationKeywords, SettingsAreStoredAsSentAndReadBack) {
  const std::string window = R"({"startmonth":3,"startday":31,"starthour":2,"endmonth":10,"endday":27,"endhour":3})";
  check({
      // The daemon answers these with the value it was given.
      {"doscenemode=1", "1<br>doscenemode done", {{"doscenemode", "1"}}},
      {"getdoscenemode=1", "1<br>getdoscenemode done"},
      {"enableastclock=1", "1<br>enableastclock done", {{"enableastclock", "1"}}},
      {"getenableastclock=1", "1<br>getenableastclock done"},
      {"setDST=1", "1<br>setDST done", {{"setDST", "1"}}},
      {"setsavingtime=" + url_encode(url_encode(window)), window + "<br>setsavingtime done", {{"setsavingtime", window}}},
      {"getsavingtime=1", window + "<br>getsavingtime done"},
      // Never checked: an empty value is stored as it is.
      {"enableswitchall=", "<br>enableswitchall done", {{"enableswitchall", ""}}},
      {"enabletimer=x1", "x1<br>enabletimer done", {{"enabletimer", "x1"}}},
      {"getenablelock=1", "0<br>getenablelock done"},
      {"jsonsetcheckbox=7", "7<br>jsonsetcheckbox done", {{"jsonsetcheckbox", "7"}}},
      {"jsongetcheckbox=1", "7<br>jsongetcheckbox done"},
      {"jsonsetcheckbox2=-3", "-3<br>jsonsetcheckbox2 done", {{"jsonsetcheckbox2", "-3"}}},
      {"jsongetcheckbox2=1", "-3<br>jsongetcheckbox2 done"},
      {"getastclock_lon=1", "<br>getastclock_lon done"},
      {"getp2preconnect=1", "<br>getp2preconnect done"},
  });
  // Each check-box change is told to the controller daemon.
  EXPECT_THAT(sdk_.received("name"), ElementsAre("userdata_change", "userdata_change"));
}

// The daemon never answers "setDST", "setastclock_lon", "setastclock_lat", "enablelock" or (not
// served) "p2preconnect": each request ends at the 5 s time-out, so they run side by side.
TEST_F(AutomationKeywords, CallsTheDaemonNeverAnswers) {
  nvram_bufset(1, "setDST", "1");
  const Row rows[] = {
      {"getDST=0", "1<br>getDST done", {{"setDST", "1"}}},
      {"setastclock_lon=139.69", "setastclock_lon done", {{"setastclock_lon", "139.69"}}},
      {"setastclock_lat=35.68", "setastclock_lat done", {{"setastclock_lat", "35.68"}}},
      {"p2preconnect=1", "1<br>p2preconnect done", {{"p2preconnect", "1"}}},
  };
  std::vector<std::future<std::string>> bodies;
  for (const auto& row : rows) bodies.push_back(std::async(std::launch::async, [&] { return network(row.query); }));
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i].get(), rows[i].body) << rows[i].query;
    for (const auto& [key, value] : rows[i].settings) EXPECT_EQ(setting(key.c_str()), value) << rows[i].query;
  }
  check({{"getastclock_lon=1", "139.69<br>getastclock_lon done"}, {"getastclock_lat=1", "35.68<br>getastclock_lat done"}});
}

TEST_F(AutomationKeywords, ConfigurationWritesDuringStartUpAndWhileLocked) {
  const std::string del = "jsondel=" + url_encode(url_encode(R"({"scenes":[{"title":"Evening"}]})"));
  long before = now();
  // During start-up the daemon refuses at once; the change is stamped all the same.
  EXPECT_EQ(network(del), "jsondel failed");
  EXPECT_GE(std::atol(setting("jsonsetall_number").c_str()), before);

  started();
  check({
      {"jsonrename=" + url_encode(url_encode(R"(["scenes","Night","Late"])")), "jsonrename done"},
      {del, "jsondel done"},
      {"jsongettitles=scenes", "[\"Late\"]<br>jsongettitles done"},
      // A change of the lock is stored and told to the daemon (no reply: 5 s).
      {"enablelock=1", "1<br>enablelock done", {{"enablelock", "1"}}},
      {"jsondel=" + url_encode(url_encode(R"({"scenes":[{"title":"Late"}]})")), "jsondel failed"},
      // The same value again: nothing stored, nothing sent.
      {"enablelock=1", "(null)<br>enablelock done", {{"enablelock", "1"}}},
  });
  EXPECT_LE(std::atol(setting("jsonsetall_number").c_str()), now());
}

TEST_F(AutomationKeywords, EventLogsAndScenes) {
  started();
  for (uint16_t gid : {260, 261, 262}) trigger(5002, gid, 1, R"({"basic":255})");
  ASSERT_TRUE(eventually([&] {
    auto log = ask<std::string>("jsongeteventbyseq", std::string("0"));
    return log && log->find("\"uid\":262") != std::string::npos;
  }));
  const long before = now();
  const auto [relayed, relayed_now] = split_now(network("jsongetevent=0"));
  const auto own = ask<std::string>("jsongeteventbyseq", std::string("0"));
  const long after = now();
  ASSERT_TRUE(own);
  const auto [own_text, own_now] = split_now(*own + "<br>jsongetevent done");
  EXPECT_EQ(relayed, own_text);
  EXPECT_GE(relayed_now, before);
  EXPECT_LE(relayed_now, own_now);
  EXPECT_LE(own_now, after);
  EXPECT_EQ(network("jsongetmacroevent=0"),
            *ask<std::string>("jsongetmacroeventbyseq", std::string("0")) + "<br>jsongetmacroevent done");
  EXPECT_EQ(network("doscene=Evening"), "Evening<br>doscene done");

  // A group's records: the word goes to the daemon, its text comes back as it gave it.
  const auto scenes = ask<std::string>("jsongetgroup", std::string("scenes"));
  ASSERT_TRUE(scenes);
  EXPECT_THAT(*scenes, HasSubstr("\"title\":\"Night\""));
  check({
      {"jsongetgroup=scenes", *scenes + "<br>jsongetgroup done"},
      {"jsongetgroup=" + url_encode(url_encode("no list")), "jsongetgroup failed"},
  });
}

TEST_F(AutomationKeywords, UserDataRenewsItsStampAndTellsTheController) {
  long before = now();
  std::string body = network("jsonsetuserdata=");
  ASSERT_THAT(body, MatchesRegex("[0-9]+<br>jsonsetuserdata done"));
  long stamp = std::atol(body.c_str());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, now());
  EXPECT_EQ(setting("jsongetuserdata_number"), std::to_string(stamp));
  EXPECT_EQ(setting("jsonsetuserdata"), "");
  EXPECT_THAT(sdk_.received("name"), ElementsAre("userdata_change"));

  const std::string data = "{\"a\":\"&1 %\"}";
  EXPECT_THAT(network("jsonsetuserdata=" + url_encode(url_encode(data))), MatchesRegex("[0-9]+<br>jsonsetuserdata done"));
  check({{"jsongetuserdata=1", data + "<br>jsongetuserdata done", {{"jsonsetuserdata", data}}}});
  std::string logged;
  for (int n = setLastLogNum(400); n > 0; --n) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) continue;
    if (rec->msg && rec->tag && std::string(rec->tag) == "apache") logged += rec->msg;
    freeDravonLog(rec);
  }
  EXPECT_THAT(logged, HasSubstr("@@@@@ jsonsetuserdata\n"));
}

TEST_F(AutomationKeywords, ConfigurationFilesAreCopiedByTheDaemon) {
  started();
  const std::string first = data_file("appSetup.json");
  ASSERT_NE(first, "(none)");
  EXPECT_EQ(network("backupappconfig=1"), "1<br>backupappconfig done");
  EXPECT_EQ(data_file("appSetup.json_bak"), first);

  ASSERT_EQ(ask<int32_t>("jsonsetall", std::string(R"({"scenes":[{"title":"Changed"}]})")), 1);
  ASSERT_NE(data_file("appSetup.json"), first);
  long before = now();
  EXPECT_EQ(network("restoreappconfig=1"), "1<br>restoreappconfig done");
  EXPECT_EQ(data_file("appSetup.json"), first);
  EXPECT_GE(std::atol(setting("jsonsetall_number").c_str()), before);

  // A second backup keeps the first as the older generation, which "restoreappconfig2" brings
  // back (and stamps the change, as "restoreappconfig" does).
  const std::string changed = R"({"scenes":[{"title":"Changed"}]})";
  ASSERT_EQ(ask<int32_t>("jsonsetall", changed), 1);
  const std::string second = data_file("appSetup.json");
  EXPECT_EQ(network("backupappconfig=1"), "2<br>backupappconfig done");
  ASSERT_EQ(ask<int32_t>("jsonsetall", std::string(R"({"scenes":[{"title":"Third"}]})")), 1);
  before = now();
  check({{"restoreappconfig2=1", "1<br>restoreappconfig2 done", {}}});
  EXPECT_EQ(data_file("appSetup.json"), first);
  EXPECT_GE(std::atol(setting("jsonsetall_number").c_str()), before);
  EXPECT_EQ(network("restoreappconfig=1"), "1<br>restoreappconfig done");
  EXPECT_EQ(data_file("appSetup.json"), second);

  EXPECT_EQ(network("removeappconfig=1"), "1<br>removeappconfig done");
  EXPECT_EQ(data_file("appSetup.json"), "(none)");
}

TEST(AutomationKeywordsAlone, WithoutTheAutomationDaemon) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct NoAutomation : WebFixture {
    void TestBody() override {}
  } ground;
  ground.start({}, false);
  long before = now();
  for (const char* restore : {"restoreappconfig", "restoreappconfig2"}) {
    nvram_bufset(1, "jsonsetall_number", "0");
    EXPECT_EQ(ground.network(std::string(restore) + "=1"), "-1<br>" + std::string(restore) + " done");
    EXPECT_GE(std::atol(setting("jsonsetall_number").c_str()), before) << restore;
  }
  // No reply is no refusal: the delete counts as done; the readers fail.
  EXPECT_EQ(ground.network("jsondel=x"), "jsondel done");
  EXPECT_EQ(ground.network("jsongetevent=0"), "jsongetevent failed");
  EXPECT_EQ(ground.network("doscenemode=1"), "doscenemode failed");
  EXPECT_EQ(setting("doscenemode"), "1");
}

// The daemon reads these settings back from NVRAM while it handles the call: a stand-in answers
// with what it reads then.
TEST(AutomationKeywordsOrder, TheSettingIsStoredBeforeTheDaemonIsTold) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct Ground : WebFixture {
    void TestBody() override {}
  } ground;
  std::mutex mutex;
  std::vector<std::string> seen;
  for (const char* key : {"doscenemode", "enableastclock", "setastclock_lon", "setastclock_lat", "p2preconnect"}) {
    ground.app_.on_string("com.DravonTech.app", key, [&, key](const std::string&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(std::string(key) + "=" + setting(key));
      return seen.back();
    });
  }
  ground.start();
  EXPECT_EQ(ground.network("doscenemode=2&enableastclock=1&setastclock_lon=1.5&setastclock_lat=-2&p2preconnect=0"),
            "doscenemode=2<br>doscenemode doneenableastclock=1<br>enableastclock donesetastclock_lon done"
            "setastclock_lat done0<br>p2preconnect done");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_THAT(seen, ElementsAre("doscenemode=2", "enableastclock=1", "setastclock_lon=1.5", "setastclock_lat=-2",
                                "p2preconnect=0"));
}

}  // namespace
}  // namespace dravon::test
