// The watchdog with real processes: compiled fakes of the watched daemons killed with -9 and
// restarted (at once after a SIGUSR1), the stand-ins for killall and report, and sysguard's own
// crash. Every process is confined to the test's root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "crash_log.h"
#include "dravon/clock.h"
#include "gateway_env.h"
#include "maintenance_support.h"
#include "processes.h"
#include "proc_reader.h"
#include "supervision.h"
#include "sysguard_fixture.h"

namespace {

using dravon::board::ProcReader;
using dravon::sysguard::CrashLog;
using dravon::sysguard::GuardState;
using dravon::sysguard::Settings;
using dravon::sysguard::Supervisor;
using dravon::test::eventually;
using dravon::test::Process;
using dravon::test::run;
using namespace std::chrono_literals;

// The pid of this root's process named `name`, or -1.
long pid_of(const std::string& name) {
  const ProcReader procs;
  for (long pid : procs.processes().value_or(std::vector<long>{}))
    if (procs.program(pid) == name) return pid;
  return -1;
}

std::vector<std::string> files_in(const std::string& folder, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().filename());
  return out;
}

// Programs a test starts by bare name from a folder of its own, first on PATH while it lasts, and
// whatever they leave running in the root stopped at the end.
class Programs {
 public:
  Programs() : path_(std::getenv("PATH")) {
    for (const char* name : {"dravon-sdk", "app"})
      EXPECT_EQ(::symlink(FAKE_DAEMON_BIN, (dir_ / name).c_str()), 0);
    setenv("PATH", (dir() + ":" + path_).c_str(), 1);
  }
  ~Programs() {
    setenv("PATH", path_.c_str(), 1);
    for (const char* name : {"dravon-sdk", "app", "report", "sysguard"}) dravon::board::signal_named(ProcReader(), name, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  const std::string& dir() const { return dir_.path(); }
  void script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(dravon::write_file_atomic(dir_ / name, "#!/bin/sh\n" + body, 0755));
  }

 private:
  std::string path_;
  dravon::test::TempDir dir_{"dravon-programs"};
};

TEST(StandIns, KillallSignalsOnlyTheProcessesOfItsRoot) {
  dravon::test::TempRoot root;
  dravon::test::TempDir other("dravon-other-root");
  Programs programs;
  const std::string mine = root / "/mine.usr1", theirs = other / "theirs.usr1";
  Process app = Process::start({"app"}, {"FAKE_DAEMON_RECORD=" + mine});
  Process foreign = Process::start({"app"}, {"FAKE_DAEMON_RECORD=" + theirs, "DRAVON_ROOT=" + other.path()});
  ASSERT_TRUE(eventually([&] { return pid_of("app") == app.pid() && dravon::read_file(mine).has_value(); }));

  EXPECT_EQ(run({KILLALL_BIN, "-SIGUSR1", "app"}).exit_code, 0);
  EXPECT_TRUE(eventually([&] { return dravon::read_file(mine) == "app usr1\n"; }));
  EXPECT_EQ(run({KILLALL_BIN, "-USR1", "app"}).exit_code, 0);
  EXPECT_TRUE(eventually([&] { return dravon::read_file(mine) == "app usr1\napp usr1\n"; }));
  EXPECT_EQ(run({KILLALL_BIN, "app"}).exit_code, 0);
  EXPECT_TRUE(app.wait(5s).has_value());
  EXPECT_EQ(run({KILLALL_BIN, "app"}).exit_code, 1) << "none left in this root";
  EXPECT_EQ(run({KILLALL_BIN, "-NOSUCH", "app"}).exit_code, 1);
  EXPECT_TRUE(foreign.running());
  EXPECT_EQ(dravon::read_file(theirs), "") << "another root's process is never signalled";
}

TEST(StandIns, ReportRecordsWhatItWasAskedToUpload) {
  dravon::test::TempRoot root;
  ASSERT_TRUE(dravon::write_file_atomic(root / "/crash.txt", "log"));
  EXPECT_EQ(run({REPORT_BIN, "-f", root / "/crash.txt", "-m", "KVQB"}).exit_code, 0);
  EXPECT_EQ(run({REPORT_BIN, "-f", root / "/gone.txt", "-m", "KVQB"}).exit_code, 1);
  EXPECT_EQ(dravon::read_file(root / "/var/log/report.log"),
            "-f " + root / "/crash.txt" + " -m KVQB\n-f " + root / "/gone.txt" + " -m KVQB\n");
}

// The loop in this process on a manual clock; its thread alone takes SIGUSR1.
class Supervised : public ::testing::Test {
 protected:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the detached programs' zombies come back to this test
    dravon::Clock::install(&clock_);
    dravon::make_dirs(root_ / "/var/stop");
    for (const char* name : {"platform", "peertunneld", "velmorm2m"})
      ASSERT_TRUE(dravon::write_file_atomic(root_ / "/var/stop/" + name, ""));
    dravon::make_dirs(root_ / "/tmp");
    settings_.mac_interface = "lo";
    settings_.programs_dir = programs_.dir();
    dravon::board::set_programs_dir(programs_.dir());
    // Each upload is recorded and then waits for the test: a waiting uploader must not hold the loop.
    programs_.script("report", "echo \"$@\" >>\"$DRAVON_ROOT/var/log/report.log\"\n"
                               "while [ ! -e \"$DRAVON_ROOT/release\" ]; do sleep 0.05; done\n");
    supervisor_.addWatchedProcesses();
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    loop_ = std::thread([this, usr1] {
      dravon::sysguard::installSigusr1(supervisor_);
      loopTid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
      while (!stop_) supervisor_.pass();
      stopped_ = true;
    });
  }
  void TearDown() override {
    stop_ = true;
    while (loop_.joinable() && !stopped_) {  // the loop may be between two sleeps
      clock_.advance(1h);
      std::this_thread::sleep_for(1ms);
    }
    if (loop_.joinable()) loop_.join();
    dravon::write_file_atomic(root_ / "/release", "");
    dravon::Clock::install(nullptr);
    dravon::board::set_programs_dir("");
  }
  size_t reports() {
    std::string log = dravon::read_file(root_ / "/var/log/report.log").value_or("");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  dravon::test::TempRoot root_;
  Programs programs_;
  dravon::ManualClock clock_{std::chrono::system_clock::time_point(1000000h)};
  GuardState state_;
  Settings settings_;
  CrashLog crashLog_{state_, settings_};
  Supervisor supervisor_{state_, settings_, crashLog_, {}};
  std::atomic<bool> stop_{false}, stopped_{false};
  std::atomic<pid_t> loopTid_{0};
  std::thread loop_;
};

TEST_F(Supervised, KilledDaemonsAreLoggedAndRestartedAtOnceAfterAWakeUp) {
  // The first pass finds both missing: two crash logs, two uploads still running, both started.
  ASSERT_TRUE(eventually([&] { return pid_of("dravon-sdk") > 0 && pid_of("app") > 0; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1)) << "the pass ended while the uploads run";
  EXPECT_TRUE(eventually([&] { return reports() == 2; }));
  EXPECT_EQ(files_in(root_ / "/tmp", "_Crash.txt").size(), 2u);

  // Killed, app is found missing by the next pass.
  const long app = pid_of("app");
  ASSERT_EQ(::kill(static_cast<pid_t>(app), SIGKILL), 0);
  // A killed process stays readable in /proc for a moment: the pass must not run before it is gone.
  ASSERT_TRUE(eventually([&] { return pid_of("app") != app; }));
  clock_.advance(1s);
  EXPECT_TRUE(eventually([&] { return pid_of("app") > 0 && pid_of("app") != app; }));
  EXPECT_TRUE(eventually([&] { return files_in(root_ / "/tmp", "_app_Crash.txt").size() == 2u; }));

  // Killed and followed by its wake-up, dravon-sdk is back without the clock moving.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  const long sdk = pid_of("dravon-sdk");
  ASSERT_EQ(::kill(static_cast<pid_t>(sdk), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return pid_of("dravon-sdk") != sdk; }));
  maintenance_test::LogWatch log;
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), loopTid_.load(), SIGUSR1), 0);
  EXPECT_TRUE(eventually([&] { return pid_of("dravon-sdk") > 0 && pid_of("dravon-sdk") != sdk; }));
  EXPECT_EQ(log.count("sigusr1 triggered\n"), 1u);
  // The restart may be seen before the crash log is complete and the detached upload has started.
  EXPECT_TRUE(eventually([&] { return files_in(root_ / "/tmp", "_dravon-sdk_Crash.txt").size() == 2u; }));
  EXPECT_TRUE(eventually([&] { return reports() == 4u; }));
}

// A local user's process named "app" (exec -a app) is no app of the gateway's: the real one,
// killed, is restarted all the same.
TEST_F(Supervised, AnotherUsersDecoyDoesNotKeepTheRealProgramDown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const ProcReader procs;
  auto own_app = [&] {
    for (long pid : procs.processes().value_or(std::vector<long>{}))
      if (procs.program(pid) == "app" && procs.uids(pid) && procs.uids(pid)->real == 0) return pid;
    return -1L;
  };
  ASSERT_TRUE(eventually([&] { return own_app() > 0; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  const std::string decoy_program = dravon::test::program_for_others(FAKE_DAEMON_BIN).path;
  const pid_t decoy = ::fork();
  if (decoy == 0) {
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::execl(decoy_program.c_str(), "app", nullptr);
    _exit(127);
  }
  ASSERT_GT(decoy, 0);
  ASSERT_TRUE(eventually([&] { return procs.program(decoy) == "app"; }));

  maintenance_test::LogWatch log;
  const long app = own_app();
  ASSERT_EQ(::kill(static_cast<pid_t>(app), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return own_app() != app; }));
  clock_.advance(1s);
  EXPECT_TRUE(eventually([&] { return own_app() > 0; })) << "the decoy kept app down";
  EXPECT_TRUE(eventually([&] {
    return log.count("app (pid " + std::to_string(decoy) + ") is not the gateway's, not counted\n") == 1;
  }));
  ::kill(decoy, SIGKILL);
  ::waitpid(decoy, nullptr, 0);
}

TEST(SysguardProgram, ItsOwnCrashIsLoggedUploadedThenTheBoardRestarts) {
  dravon::test::GatewayEnv env;
  Programs programs;
  dravon::make_dirs(env.root() / "/var/stop");
  for (const char* name : {"dravon-sdk", "app", "platform", "peertunneld", "velmorm2m"})
    ASSERT_TRUE(dravon::write_file_atomic(env.root() / "/var/stop/" + name, ""));
  dravon::make_dirs(env.root() / "/tmp");
  ASSERT_TRUE(dravon::write_file_atomic(env.root() / "/etc/sysguard.conf",
                                        "mac_interface=lo\nprograms_dir=" + programs.dir() + "\n"));
  // The uploader finishes a moment later; the reboot must come after it.
  programs.script("report", "sleep 0.3\necho 'report done' >>\"$DRAVON_ROOT/var/log/board.log\"\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string out = env.root() / "/sysguard.out";
  Process sysguard = Process::start({SYSGUARD_BIN}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":handle_segv=0"}, out);
  // Its start-up ends with the clock tick's log line, once the model is known.
  ASSERT_TRUE(eventually([] { return run({LOGCAT_BIN, "-n", "2000"}).out.find("cpu_tick: ") != std::string::npos; }, 20s));
  sysguard.signal(SIGSEGV);
  auto status = sysguard.wait(20s);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the handler ends the process itself";
  EXPECT_EQ(WEXITSTATUS(*status), 1);

  auto logs = files_in(env.root() / "/tmp", "_sysguard_Crash.txt");
  ASSERT_EQ(logs.size(), 1u);
  const std::string path = env.root() / "/tmp/" + logs[0];
  std::vector<std::string> board = sysguard_test::BoardRecord().take();
  ASSERT_GE(board.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(board.end() - 4, board.end()),
            (std::vector<std::string>{"report -f " + path + " -m KVQB", "report done", "sync", "reboot"}));
  EXPECT_NE(dravon::read_file(out).value_or("").find("sysguard crash! sending log.\n"), std::string::npos);
  // The log holds the root's last records, the crash's own line among them.
  EXPECT_NE(dravon::read_file(path).value_or("").find("'E' 'watchdog' [SIGSEGV_handler,"), std::string::npos);
}

}  // namespace
