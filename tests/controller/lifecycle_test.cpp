// Options, the LEDs of the auxiliary controller, the system-job queue, the JSON command builders and
// the board settings.
#include "base/settings.h"
#include "controller.h"
#include "core_fixture.h"
#include "lifecycle.h"

using namespace sdktest;

TEST(Options, CommandLines) {
  struct Row {
    std::vector<std::string> args;
    int result;
    std::string uart, saveFile;
  };
  const Row rows[] = {
      {{"dravon-sdk", "-u", "/dev/ttyS0"}, 1, "/dev/ttyS0", ""},
      {{"dravon-sdk", "-u", "/dev/ttyS0", "-s", "/mnt/data"}, 1, "/dev/ttyS0", "/mnt/data/save001.dat"},
      {{"dravon-sdk", "-u", "/a", "-u", "/b"}, 1, "/b", ""},
      {{"dravon-sdk"}, 1, "", ""},
      {{"dravon-sdk", "-x"}, -1, "", ""},
      {{"dravon-sdk", "-u"}, -1, "", ""},
  };
  for (const auto& r : rows) {
    std::vector<std::string> copy = r.args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    SdkOptions o;
    EXPECT_EQ(getOptions(static_cast<int>(copy.size()), argv.data(), &o), r.result) << r.args.back();
    if (r.result == 1) {
      EXPECT_EQ(o.uartDevPath, r.uart);
      EXPECT_EQ(o.dataSaveFile, r.saveFile);
    }
  }
}

TEST(JsonBuilders, CompactTexts) {
  EXPECT_EQ(dravon_sdk_easy_command("getdevice", 258), R"({"control":{"cmd":"getdevice","uid":258}})");
  EXPECT_EQ(dravon_sdk_easy_command("a\"b", 0), R"({"control":{"cmd":"a\"b","uid":0}})");
  EXPECT_EQ(dravon_sdk_sysbtnstate_command(), R"({"control":{"cmd":"sysbtnstate"}})");
}

TEST(Settings, BoardValuesUnlessConfigured) {
  const SdkSettings d = SdkSettings::parse("");
  EXPECT_EQ(d.systemPort, "/dev/ttyS0");
  EXPECT_EQ(d.watchdogWakeup, (std::vector<std::string>{"killall", "-SIGUSR1", "sysguard"}));
  const SdkSettings s =
      SdkSettings::parse("system_port=/dev/ttyUSB3\nwatchdog_guard=01 02 03 04 05 06 07\nwatchdog_guard=zz\n");
  EXPECT_EQ(s.systemPort, "/dev/ttyUSB3");
  EXPECT_EQ(s.watchdogGuard, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(d.jsonCommandMax, 64u * 1024);
  EXPECT_EQ(SdkSettings::parse("json_command_max=4096\n").jsonCommandMax, 4096u);
  for (const char* bad : {"json_command_max=0\n", "json_command_max=12k\n", "json_command_max=\n"})
    EXPECT_EQ(SdkSettings::parse(bad).jsonCommandMax, 64u * 1024) << bad;
}

using Leds = CoreTest;

TEST_F(Leds, SentOnlyWhenThePortIsOpenAndTheValueChanged) {
  ResetLastLedValues();
  setSystemLedLogo(1);  // right after start-up: no port yet
  EXPECT_TRUE(QueuedFrames().empty());
  EXPECT_EQ(ctl().m0.gSystemLedLogo, 1);
  OpenPort();
  gpSystemDongle = m_;
  setSystemLedLogo(0);
  setSystemLedLogo(0);
  const auto q = QueuedFrames();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], M0(0xA5, 0x10, {0x00}));
}

TEST(SystemJobs, RefusedBeforeTheThreadRunsAndReleasedByType) {
  EXPECT_EQ(SystemJobAdd(11, 4, std::make_unique<std::vector<uint8_t>>(8, 0)), 0);
  for (uint32_t type : {6u, 9u, 11u}) {
    SystemJob job;
    job.type = type;
    job.buffer = std::make_unique<std::vector<uint8_t>>(8, 0);
    RunSystemJob(&job);
    EXPECT_EQ(job.buffer, nullptr) << type;
  }
}
