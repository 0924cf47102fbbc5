// The dravon-sdk program: its options, the end through SIGTERM with the signal's number, and the
// crash path that wakes the watchdog before it exits with status 1.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dravonlog.h"
#include "process.h"
#include "temp_dir.h"

using dravon::test::eventually;
using dravon::test::Process;

namespace {
// The serial thread's first open attempt is logged: by then every signal handler is in place.
bool Started() {
  const int n = setLastLogNum(50);
  bool found = false;
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    if (rec->msg && std::string(rec->msg).find("Open uartReadFD") != std::string::npos) found = true;
    freeDravonLog(rec);
  }
  return found;
}

int ExitCode(Process& p) {
  const auto st = p.wait(std::chrono::seconds(10));
  if (!st || !WIFEXITED(*st)) return -1000;
  return WEXITSTATUS(*st);
}
}  // namespace

TEST(Daemon, UnknownOptionEndsWithMinusOne) {
  dravon::test::TempRoot root;
  Process p = Process::start({DRAVON_SDK_BIN, "-x"});
  EXPECT_EQ(ExitCode(p), 255);
}

TEST(Daemon, SigtermEndsWithFifteenEvenWithoutAModule) {
  dravon::test::TempRoot root;
  Process p = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM9"});
  ASSERT_TRUE(eventually(Started));
  p.signal(SIGTERM);
  EXPECT_EQ(ExitCode(p), 15);
}

TEST(Daemon, CrashWakesTheWatchdogAndExitsWithOne) {
  dravon::test::TempRoot root;
  mkdir((root.path() + "/etc").c_str(), 0755);
  const std::string marker = root.path() + "/woken";
  std::ofstream(root.path() + "/etc/dravon-sdk.conf") << "watchdog_wakeup=touch " << marker << "\n";
  Process p = Process::start({DRAVON_SDK_BIN});
  ASSERT_TRUE(eventually(Started));
  p.signal(SIGSEGV);
  EXPECT_EQ(ExitCode(p), 1);
  EXPECT_TRUE(eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
}
