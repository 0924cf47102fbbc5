// The program `app` on a private bus with the platform stand-in and the controller daemon's
// stand-in: its start-up (configuration, first snapshot, NVRAM settings, LAN MAC), events from
// "triggerAPP" to the event log and the "recent" signal, the configuration surviving a restart,
// its size limit, and the crash handler waking the watchdog.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app/config_files.h"
#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;
using dravon::test::Process;

// A configuration text of `n` cameras "cam0", "cam1", ...
std::string cameras(int n) {
  std::string text = R"({"cameras":[)";
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string(R"({"uid":"cam)") + std::to_string(i) + "\"}";
  return text + "]}";
}

class AppProgram : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dravon::Clock::install(nullptr);  // the program runs on the real clock
    const std::string root = env_->root().path();
    ASSERT_TRUE(dravon::write_file_atomic(root + "/etc/app.conf", "lan_interface=lo\n"));
    // A stand-in for killall that records what the crash handler asked of it.
    ASSERT_TRUE(dravon::make_dirs(root + "/bin"));
    ASSERT_TRUE(dravon::write_file_atomic(root + "/bin/killall", "#!/bin/sh\necho \"$@\" >" + root + "/killall.args\n", 0755));
    controller_->setDevices("[" + fakeDevice(260, "01010101", {{1, 23, "Lamp"}}) + "]");
  }
  void TearDown() override {
    app_.stop();
    EngineBusTest::TearDown();
  }

  void startApp() {
    app_ = Process::start({APP_PROGRAM}, {"PATH=" + env_->root().path() + "/bin:" + getenv("PATH")});
    ASSERT_TRUE(env_->wait_for_name(kAppBusName));
  }
  // Sends a switch report until the started daemon takes events (its queue opens last).
  bool reportUntilTaken() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      size_t before = controller_->recent().size();
      controller_->triggerAPP(5002, 260, 1, R"({"basic":255})");
      if (eventually([&] { return controller_->recent().size() > before; }, std::chrono::milliseconds(200))) return true;
    }
    return false;
  }

  Process app_;
};

TEST_F(AppProgram, StartsUpAndLogsSwitchReports) {
  nvram("jsonsetcheckbox", "7");
  startApp();
  EXPECT_TRUE(eventually([&] {
    auto calls = controller_->calls();
    return !calls.empty() && calls.front() == R"({"control":{"cmd":"getdevice","uid":256}})";
  })) << "the first snapshot is taken at start";
  ASSERT_TRUE(reportUntilTaken());

  JsonPtr recent(json_loads(controller_->recent().back().c_str(), 0, nullptr));
  EXPECT_STREQ(json_string_value(json_object_get(recent.get(), "mac")), "00:00:00:00:00:00");
  std::optional<std::string> text = ask<std::string>("com.DravonTech.app", "jsongeteventbyseq", std::string("0"));
  ASSERT_TRUE(text);
  JsonPtr log(json_loads(text->c_str(), 0, nullptr));
  EXPECT_EQ(json_integer_value(json_object_get(log.get(), "checkbox")), 7) << *text;
  json_t* entries = json_object_get(log.get(), "eventLog");
  ASSERT_GE(json_array_size(entries), 1u) << *text;
  json_t* last = json_array_get(entries, json_array_size(entries) - 1);
  EXPECT_EQ(json_integer_value(json_object_get(last, "uid")), 260);
  EXPECT_STREQ(json_string_value(json_object_get(last, "funcName")), "Lamp");
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(last, "payload"), "basic")), 255);
}

TEST_F(AppProgram, ConfigurationSurvivesARestart) {
  startApp();
  ASSERT_TRUE(reportUntilTaken());
  EXPECT_EQ(ask<uint32_t>("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0}), 1u);
  ASSERT_TRUE(eventually([&] {
    return ask<int32_t>("com.DravonTech.app", "jsonsetall", std::string(R"({"scenes":[{"title":"Kept"}]})")) == 1;
  }));
  app_.stop();
  startApp();
  std::optional<std::string> titles = ask<std::string>("com.DravonTech.app", "jsongettitles", std::string("scenes"));
  EXPECT_EQ(titles, std::optional<std::string>(R"(["Kept"])"));
}

TEST_F(AppProgram, TheConfigurationLimitComesFromTheSettingsFile) {
  ASSERT_TRUE(dravon::write_file_atomic(env_->root().path() + "/etc/app.conf", "lan_interface=lo\nconfig_max_bytes=4096\n"));
  startApp();
  ASSERT_TRUE(reportUntilTaken());
  EXPECT_EQ(ask<uint32_t>("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0}), 1u);
  ASSERT_TRUE(eventually([&] {
    return ask<int32_t>("com.DravonTech.app", "jsonsetall", std::string(R"({"scenes":[{"title":"Kept"}]})")) == 1;
  }));
  const std::string big = cameras(120);
  EXPECT_EQ(ask<int32_t>("com.DravonTech.app", "jsonsetall", big), 0);
  std::optional<std::string> all = ask<std::string>("com.DravonTech.app", "jsongetall", std::string("x"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->find("cam0"), std::string::npos);
  EXPECT_LE(all->size(), 4096u);
}

// A configuration past the limit at start (saved when the limit was higher): not loaded, and kept
// aside before the first saved change replaces the live file.
TEST_F(AppProgram, AConfigurationPastTheLimitIsKeptAside) {
  ASSERT_TRUE(dravon::write_file_atomic(env_->root().path() + "/etc/app.conf", "lan_interface=lo\nconfig_max_bytes=4096\n"));
  const std::string big = cameras(600);
  const std::string live = dataDir() + "/appSetup.json";
  ASSERT_EQ(bufWriteToFile(live, big, static_cast<uint32_t>(big.size() + 1)), 0);
  const std::optional<std::string> original = dravon::read_file(live);
  ASSERT_GT(original.value_or("").size(), 4096u);

  startApp();
  ASSERT_TRUE(reportUntilTaken());
  EXPECT_EQ(ask<uint32_t>("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0}), 1u);
  ASSERT_TRUE(eventually([&] {
    return ask<int32_t>("com.DravonTech.app", "jsonsetall", std::string(R"({"scenes":[{"title":"Kept"}]})")) == 1;
  }));
  EXPECT_EQ(dravon::read_file(live + ".oversized"), original);
  EXPECT_TRUE(logged(live + " is " + std::to_string(original->size()) +
                     " bytes, over the configuration limit of 4096: not loaded, kept as " + live + ".oversized"));
  std::optional<std::string> all = ask<std::string>("com.DravonTech.app", "jsongetall", std::string("x"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->find("cam0"), std::string::npos);
  EXPECT_EQ(jsonStrReadFromFile(live), all) << "the live file is the new small configuration";
}

TEST_F(AppProgram, ACrashWakesTheWatchdogAndExitsWithOne) {
  startApp();
  app_.signal(SIGSEGV);
  std::optional<int> status = app_.wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  std::string args = env_->root().path() + "/killall.args";
  EXPECT_TRUE(eventually([&] { return dravon::read_file(args).value_or("") == "-SIGUSR1 sysguard\n"; }));
}

}  // namespace
}  // namespace app::test
