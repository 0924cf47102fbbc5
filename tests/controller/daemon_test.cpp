// The dravon-sdk program: its options, bus requests held until start-up is over, the end through
// SIGTERM with the signal's number, and the crash path that wakes the watchdog before it exits with
// status 1.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gateway_env.h"
#include "process.h"
#include "temp_dir.h"

using dravon::test::eventually;
using dravon::test::Process;

namespace {
// True once the process catches `sig` (its handlers are installed).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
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

// The bus listener starts first, while start-up still sets up the module records: a request that
// arrives meanwhile is answered only afterwards. Start-up is held at its NVRAM read ("testmode"),
// which a platform stand-in takes and never answers (the daemon gives up after 5 s).
TEST(Daemon, BusRequestsWaitForTheEndOfStartUp) {
  dravon::test::GatewayOptions options;
  options.platform = false;
  dravon::test::GatewayEnv env(options);
  std::atomic<bool> asked{false};
  dravon::dbus::Service platform({"com.dravon-tech.www.platform", {}, "test", nullptr});
  platform.on_method("com.DravonTech.platform.nvram", "get", [&](dravon::dbus::Request& req) {
    std::string key;
    if (!req.args(key) || key != "testmode") return req.reply(std::string());
    asked = true;
    return true;
  });
  ASSERT_TRUE(platform.start());
  Process p = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM9"});
  ASSERT_TRUE(eventually([&] { return asked.load(); }, std::chrono::seconds(20)));
  // The button states: answered on the listener's own connection (a JSON command would also wait
  // for the daemon's sending connection, which the NVRAM read holds).
  const auto ask = [&](int timeoutMs) {
    return dravon::dbus::call_method(env.client(), "com.dravon-tech.www.sdk", "/com/DravonTech/sdk",
                                     "com.DravonTech.button", "getBtn", timeoutMs, std::string("button"));
  };
  EXPECT_FALSE(ask(1500)) << "answered during start-up";
  EXPECT_TRUE(ask(30000));
}

TEST(Daemon, SigtermEndsWithFifteenEvenWithoutAModule) {
  dravon::test::TempRoot root;
  dravon::test::TestBus bus(root.path());
  Process p = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM9"});
  ASSERT_TRUE(eventually([&] { return Catches(p.pid(), SIGTERM); }));
  p.signal(SIGTERM);
  EXPECT_EQ(ExitCode(p), 15);
}

TEST(Daemon, CrashWakesTheWatchdogAndExitsWithOne) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's runtime cannot fork inside a signal handler";
#endif
  dravon::test::TempRoot root;
  dravon::test::TestBus bus(root.path());
  mkdir((root.path() + "/etc").c_str(), 0755);
  const std::string marker = root.path() + "/woken";
  std::ofstream(root.path() + "/etc/dravon-sdk.conf") << "watchdog_wakeup=touch " << marker << "\n";
  // Under AddressSanitizer its own SIGSEGV handler would be there from the start and take the signal.
  const char* asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":handle_segv=0").c_str(), 1);
  Process p = Process::start({DRAVON_SDK_BIN});
  ASSERT_TRUE(eventually([&] { return Catches(p.pid(), SIGSEGV); }));
  p.signal(SIGSEGV);
  EXPECT_EQ(ExitCode(p), 1);
  EXPECT_TRUE(eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
}
