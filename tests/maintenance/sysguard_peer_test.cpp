// End to end as the main job runs it: the real dravon-sdk on the independent Z-Wave peer, started
// by bare name from a programs folder, and the real sysguard watching it. Killed with -9, the
// daemon comes back on the port that NVRAM names and probes the module again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "gateway_env.h"
#include "proc_reader.h"
#include "process.h"
#include "zwave_peer.h"

namespace {

using dravon::test::eventually;
using dravon::test::Process;
using namespace std::chrono_literals;

// How many records of the root's log device contain `text`.
int logged(const std::string& text) {
  int n = 0;
  const int reads = setLastLogNum(2048);
  for (int i = 0; i < reads; ++i) {
    DravonLog* r = dravon_log_driver_read();
    if (r && r->msg && std::strstr(r->msg, text.c_str())) ++n;
    freeDravonLog(r);
  }
  return n;
}

TEST(SysguardWithController, AKilledControllerDaemonIsRestartedAndProbesAgain) {
  dravon::test::GatewayEnv env;
  const std::string root = env.root().path();
  for (const char* dir : {"/var/stop", "/mnt/DravonData", "/tmp"}) ASSERT_TRUE(dravon::make_dirs(root + dir));
  ASSERT_EQ(nvram_bufset(1, "zwaveModule", "usb"), 0);
  dravon::test::ZWavePeerLink peer;
  ASSERT_TRUE(peer.start(root + "/dev/ttyACM0", root + "/var/peer.out", dravon::test::zwave_peer_network()))
      << dravon::read_file(root + "/var/peer.out").value_or("");
  // The bridge keeps its pseudo-terminal while the daemon is gone: someone holds it open.
  dravon::UniqueFd hold(::open((root + "/dev/ttyACM0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(hold);

  dravon::test::TempDir programs("dravon-programs");
  ASSERT_EQ(::symlink(DRAVON_SDK_BIN, (programs / "dravon-sdk").c_str()), 0);
  for (const char* name : {"app", "platform", "peertunneld", "velmorm2m"})
    ASSERT_TRUE(dravon::write_file_atomic(root + "/var/stop/" + name, ""));
  ASSERT_TRUE(dravon::write_file_atomic(root + "/etc/sysguard.conf", "programs_dir=" + programs.path() + "\nmac_interface=lo\n"));
  const std::string path = std::getenv("PATH");
  setenv("PATH", (programs.path() + ":" + path).c_str(), 1);

  Process sdk = Process::start({"dravon-sdk", "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  ASSERT_TRUE(eventually([] { return logged("Got Z-Wave Dongle.") == 1; }, 30s));
  Process sysguard = Process::start({SYSGUARD_BIN});
  ASSERT_TRUE(env.wait_for_name("com.dravon-tech.www.sysguard"));

  sdk.signal(SIGKILL);
  ASSERT_TRUE(sdk.wait(5s));
  EXPECT_TRUE(eventually([] { return logged("Got Z-Wave Dongle.") == 2; }, 30s)) << "the restarted daemon probes";
  const std::string board = dravon::read_file(root + "/var/log/board.log").value_or("");
  EXPECT_NE(board.find("killall dravon-sdk\ndravon-sdk -u /dev/ttyACM0 &\n"), std::string::npos) << board;
  bool crash_log = false;
  for (const auto& e : std::filesystem::directory_iterator(root + "/tmp"))
    crash_log = crash_log || e.path().filename().string().find("_dravon-sdk_Crash.txt") != std::string::npos;
  EXPECT_TRUE(crash_log);

  sysguard.stop();
  dravon::board::signal_named(dravon::board::ProcReader(), "dravon-sdk", SIGTERM);
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
