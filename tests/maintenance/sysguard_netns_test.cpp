// The watchdog where it needs the network: in a network namespace of this test's own, with a veth
// named eth2.2 (the gateway's identity) and a TFTP server on 127.0.0.1. Crash-log names carry the
// interface's MAC; "rewriteEntire" fetches a whole-flash image with Debian busybox's tftp from
// tftpd-hpa and has the real updater write it from offset 0.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bus_peer.h"
#include "crash_log.h"
#include "dravon/mtd.h"
#include "gateway_env.h"
#include "guard_bus.h"
#include "maintenance_support.h"
#include "processes.h"
#include "sysguard_fixture.h"

namespace {

using dravon::sysguard::CrashLog;
using dravon::sysguard::GuardBus;
using dravon::sysguard::GuardState;
using dravon::sysguard::Settings;
using dravon::test::eventually;
using dravon::test::Process;
using dravon::test::run;
using namespace std::chrono_literals;

// The whole test program runs in a new network namespace: only loopback and eth2.2 (one end of a
// veth pair, with a MAC and an address of its own) exist there.
class NetworkNamespace : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace needs root: " << std::strerror(errno);
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "eth2.2", "type", "veth", "peer", "name", "eth2.2-peer"},
             {"ip", "link", "set", "eth2.2", "address", "00:1d:c9:12:34:56"},
             {"ip", "addr", "add", "192.168.77.2/24", "dev", "eth2.2"},
             {"ip", "link", "set", "eth2.2", "up"}})
      ASSERT_EQ(run(argv).exit_code, 0) << argv[1] << " " << argv[2] << " " << argv[3];
  }
};
::testing::Environment* const kNamespace = ::testing::AddGlobalTestEnvironment(new NetworkNamespace);

TEST(SysguardInNamespace, CrashLogNamesCarryTheMacOfEth22) {
  dravon::test::TempRoot root;
  dravon::make_dirs(root / "/tmp");
  sysguard_test::use_utc();
  sysguard_test::SteppingClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(981173106)));
  dravon::Clock::install(&clock);
  GuardState state;
  Settings settings;  // the interface is the board's: eth2.2
  CrashLog log(state, settings);
  EXPECT_EQ(log.genLogFileName("app", "Crash"), "vunknown_001dc9123456_040506_app_Crash.txt");
  state.set_fw_ver_once("1.90.7");
  log.uploadLog("app", "Crash", "KVQB", "app", 50);
  const std::string path = root / "/tmp/v1.90.7_001dc9123456_040506_app_Crash.txt";
  EXPECT_EQ(dravon::read_file(path).value_or("").rfind("\n     fw version: v1.90.7\n\n", 0), 0u);
  EXPECT_EQ(sysguard_test::BoardRecord().take(), (std::vector<std::string>{"report -f " + path + " -m KVQB"}));
  dravon::Clock::install(nullptr);
}

class Rewrite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlashSize = 0x1000000;

  void SetUp() override {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    dravon::make_dirs(env_.root() / "/tmp");
    // The outside tftp is busybox's; the updater comes from the programs folder.
    ASSERT_EQ(::symlink("/usr/bin/busybox", (tools_ / "tftp").c_str()), 0);
    ASSERT_EQ(::symlink(UPDATE_BIN, (tools_ / "update").c_str()), 0);
    path_ = std::getenv("PATH");
    setenv("PATH", (tools_.path() + ":" + path_).c_str(), 1);
    settings_.tftp_server = "127.0.0.1";
    settings_.programs_dir = tools_.path();
    dravon::board::set_programs_dir(tools_.path());

    tftpd_ = Process::start({"/usr/sbin/in.tftpd", "--listen", "--foreground", "--address", "127.0.0.1:69", "--secure",
                             served_.path()});
    ASSERT_TRUE(eventually([] { return run({"ss", "-Hlun", "src", "127.0.0.1:69"}).out.find(":69") != std::string::npos; }));
    ASSERT_EQ(bus_.dbus_init(), 0);
    ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.sysguard"));
    state_.set_model(bus_.dbus_get_model());
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    dravon::board::set_programs_dir("");
  }
  void rewrite(const std::string& name) {
    ASSERT_EQ(run({"dbus-send", "--system", "--type=signal", "/com/DravonTech/web",
                   "com.DravonTech.signal.update.rewriteEntire", "string:" + name})
                  .exit_code,
              0);
  }
  std::vector<std::string> stopped_services() {
    return {"killall httpd",       "killall ntpclient",       "killall udhcpc",
            "killall udhcpd",      "killall crond",           "killall nvram_daemon",
            "rmmod -f rt2860v2_ap", "rmmod -f rt2860v2_sta", "echo 1 > /proc/sys/vm/drop_caches"};
  }

  dravon::test::GatewayEnv env_;
  dravon::test::TempDir served_{"dravon-tftp"}, tools_{"dravon-tools"};
  std::string path_;
  Process tftpd_;
  GuardState state_;
  Settings settings_;
  GuardBus bus_{state_, settings_};
  maintenance_test::Peer controller_{true};
  sysguard_test::BoardRecord board_;
};

TEST_F(Rewrite, TheFetchedImageIsWrittenFromOffsetZeroThenTheBoardRestarts) {
  const std::string image = maintenance_test::pattern(300 * 1024 + 17, 7);
  ASSERT_TRUE(dravon::write_file_atomic(served_ / "image.bin", image, 0644));
  ASSERT_TRUE(dravon::write_file_atomic(env_.root() / "/tmp/image.bin", "stale"));
  rewrite("image.bin");
  ASSERT_TRUE(eventually([&] { return dravon::read_file(dravon::board::record_path()).value_or("").find("reboot") != std::string::npos; }, 60s));
  auto expected = stopped_services();
  expected.insert(expected.end(), {"tftp -g -r image.bin 127.0.0.1 -l " + env_.root().path() + "/tmp/image.bin",
                                   "update -m KVQB -d /tmp/image.bin -a 0x00 -r 0", "sync", "reboot"});
  EXPECT_EQ(board_.take(), expected);
  EXPECT_EQ(maintenance_test::flash_bytes(0, 0, image.size() + 1), image + '\xff');
  EXPECT_EQ(state_.stopTracking, 1);
  auto leds = controller_.events(2);
  ASSERT_GE(leds.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(leds.begin(), leds.begin() + 2),
            (std::vector<std::string>{"LED LOGO 16 /com/DravonTech/watchdog", "LED LOGO 4 /com/DravonTech/watchdog"}));
}

TEST_F(Rewrite, AnImageTheServerLacksReachesNoFlash) {
  ASSERT_TRUE(dravon::write_file_atomic(env_.root() / "/tmp/missing.bin", "stale image"));
  maintenance_test::LogWatch log;
  rewrite("missing.bin");
  const std::string tftp = "tftp -g -r missing.bin 127.0.0.1 -l " + env_.root().path() + "/tmp/missing.bin";
  ASSERT_TRUE(eventually([&] { return log.count("cmd: " + tftp + " fail.\n") == 1; }, 20s));
  auto expected = stopped_services();
  expected.push_back(tftp);
  EXPECT_EQ(board_.take(), expected) << "no update";
  EXPECT_EQ(controller_.events(2), (std::vector<std::string>{"LED LOGO 16 /com/DravonTech/watchdog",
                                                             "LED LOGO 8 /com/DravonTech/watchdog"}));
  EXPECT_FALSE(std::filesystem::exists(env_.root() / "/tmp/missing.bin")) << "the stale file is gone";
  EXPECT_EQ(maintenance_test::flash_bytes(0, 0, 16), std::string(16, '\xff'));
}

}  // namespace
