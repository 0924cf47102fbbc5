// The supervision loop on fixture process tables, in virtual time, with the board actions recorded
// under the test's root: the software watchdog, pauses, restarts and their arguments, overloads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "dravon/nvram.h"
#include "maintenance_support.h"
#include "supervision.h"
#include "sysguard_fixture.h"

namespace {

using dravon::sysguard::CrashLog;
using dravon::sysguard::GuardState;
using dravon::sysguard::Settings;
using dravon::sysguard::Supervisor;
using Lines = std::vector<std::string>;

// A crash log of `program` handed to the uploader.
std::string report(const std::string& program, const std::string& reason = "Crash") {
  return "report " + program + "_" + reason + " -m unknown";
}

const Lines kKillDaemons = {"killall dravon-sdk", "killall app"};
const Lines kRestartPlatform = {"killall platform", "platform &"};
const std::string kUuid20 = "ABCDEFGHIJKLMNOPQRST";

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    sysguard_test::use_utc();
    dravon::Clock::install(&clock_);
    settings_.mac_interface = "lo";
    settings_.rendezvous_host = "rv.example";
    std::filesystem::remove_all(root_ / "/tmp");
    dravon::make_dirs(root_ / "/tmp");
    dravon::make_dirs(root_ / "/var/stop");
    state_.stopTracking = state_.StopDbus = state_.restartCnt2 = 0;
    supervisor_ = std::make_unique<Supervisor>(
        state_, settings_, crashLog_, [this](const std::string& key) { return key == "zwaveModule" ? zwaveModule_ : std::nullopt; },
        dravon::board::ProcReader(procs_.folder()));
    supervisor_->addWatchedProcesses();
  }
  void TearDown() override { dravon::Clock::install(nullptr); }

  // The five watched programs, each as it is started.
  void all_running() {
    procs_.add(101, {"dravon-sdk", "-u", "/dev/ttyS0"});
    procs_.add(102, {"app"});
    procs_.add(103, {"platform"});
    procs_.add(104, {"peertunneld", kUuid20, "user", "secret", "ssid"});
    procs_.add(105, {"velmorm2m", "-H", kUuid20});
  }

  // Runs `n` passes (`before` runs ahead of each, with its number from 1); the board actions of
  // every pass that did any, by pass number.
  std::map<int, Lines> passes(int n, const std::function<void(int)>& before = {}) {
    std::map<int, Lines> out;
    for (int i = 1; i <= n; ++i) {
      if (before) before(i);
      supervisor_->pass();
      Lines lines = board_.take();
      if (!lines.empty()) out[i] = lines;
    }
    return out;
  }

  // The crash-log files in /tmp whose names contain `part`.
  std::vector<std::string> crash_logs(const std::string& part = "") {
    std::vector<std::string> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((root_ / "/tmp").c_str()), ::closedir);
    while (dirent* e = dir ? ::readdir(dir.get()) : nullptr)
      if (std::string(e->d_name).find(part) != std::string::npos && e->d_name[0] == 'v') out.push_back(e->d_name);
    return out;
  }

  void kick() {
    state_.StopDbus = 1;
    state_.restartCnt2 = 0;
  }

  dravon::test::TempRoot root_;
  sysguard_test::ProcTree procs_{root_ / "/proc"};
  sysguard_test::SteppingClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50))};
  sysguard_test::BoardRecord board_{true};
  GuardState state_;
  Settings settings_;
  CrashLog crashLog_{state_, settings_};
  std::optional<std::string> zwaveModule_;
  std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(Supervision, TheDogKillsBothDaemonsThenRestartsThePlatformUnlessKicked) {
  struct Case {
    const char* name;
    int passes;
    std::function<bool(int)> kick_before;
    std::map<int, Lines> expected;
  };
  const Case cases[] = {
      {"never kicked", 840, [](int) { return false; },
       {{240, kKillDaemons}, {300, kKillDaemons}, {420, kRestartPlatform},
        {660, kKillDaemons}, {720, kKillDaemons}, {840, kRestartPlatform}}},
      {"kicked every five passes", 1000, [](int i) { return i % 5 == 1; }, {}},
      {"kicked once, then never", 520, [](int i) { return i == 1; },
       {{330, kKillDaemons}, {390, kKillDaemons}, {510, kRestartPlatform}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh loop for each case
    all_running();
    std::map<int, std::vector<long>> long_sleeps;
    auto got = passes(c.passes, [&](int i) {
      if (c.kick_before(i)) kick();
      auto sleeps = clock_.take_sleeps();
      if (sleeps != std::vector<long>{1} && i > 1) long_sleeps[i - 1] = sleeps;
    });
    EXPECT_EQ(got, c.expected);
    // The platform's restart holds the pass for 10 s before its one-second sleep.
    for (const auto& [pass, sleeps] : long_sleeps) {
      EXPECT_EQ(sleeps, (std::vector<long>{10, 1})) << "pass " << pass;
      EXPECT_EQ(c.expected.at(pass), kRestartPlatform) << "pass " << pass;
    }
  }
}

TEST_F(Supervision, PausedPassesAddUpUntilThePlatformIsRestarted) {
  all_running();
  procs_.remove(102);  // app stays missing: restarted only while the checks run
  auto got = passes(126, [&](int i) { state_.stopTracking = (i <= 100 || i > 105) ? 1 : 0; });
  // Passes 101 to 105 check (app, dying at once, is restarted after 0, 1 and 2 s); 21 paused
  // passes later the pause ends with the platform's restart, and the same pass checks again.
  std::map<int, Lines> expected;
  for (int i : {101, 102, 104}) expected[i] = {report("app"), "app &"};
  expected[126] = {"killall platform", "platform &", report("app"), "app &"};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(state_.stopTracking, 0);
  EXPECT_EQ(crash_logs("_app_Crash").size(), 4u) << "a file of its own per restart";
}

TEST_F(Supervision, AStopFileKeepsItsProgramDownWhileTheOthersAreHandled) {
  all_running();
  procs_.remove(102);
  procs_.remove(103);
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/var/stop/app", ""));
  EXPECT_EQ(passes(1), (std::map<int, Lines>{{1, {report("platform"), "platform &"}}}));
  EXPECT_TRUE(crash_logs("_app_").empty());
}

// A process of another user named like a watched program is a decoy: it does not keep the real
// one from being restarted, and it is logged once. The gateway's own users' processes count.
TEST_F(Supervision, OnlyTheGatewaysOwnUsersProcessesCount) {
  all_running();
  procs_.remove(102);
  const uid_t nobody = 65534;
  procs_.add(200, {"app"}, 0, 0, "0\n", nobody, nobody);  // exec -a app
  procs_.add(201, {"app"}, 0, 0, "0\n", nobody, 0);       // through a set-user-id program
  procs_.add(202, {"app"}, 0, 0, "0\n", 0, nobody);
  maintenance_test::LogWatch watch;
  EXPECT_EQ(passes(2), (std::map<int, Lines>{{1, {report("app"), "app &"}}, {2, {report("app"), "app &"}}}));
  for (long pid : {200, 201, 202})
    EXPECT_EQ(watch.messages("app (pid " + std::to_string(pid) + ") is not the gateway's, not counted\n", 4).size(), 1u);

  // A trusted user's process, or sysguard's own user's, is the gateway's.
  settings_.trusted_users = {nobody};
  EXPECT_EQ(passes(2), (std::map<int, Lines>{}));
  settings_.trusted_users = {};
  procs_.remove(200);
  procs_.remove(201);
  procs_.remove(202);
  procs_.add(102, {"app"}, 0, 0, "0\n", ::geteuid(), ::geteuid());
  EXPECT_EQ(passes(2), (std::map<int, Lines>{}));
}

// Trusted users' names are looked up once, when the settings load: a name that no longer resolves
// at a scan does not make the gateway's own program a decoy, and no second copy is started.
TEST_F(Supervision, TrustedUsersAreLookedUpWhenTheSettingsLoad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  all_running();
  procs_.add(102, {"app"}, 0, 0, "0\n", 4242, 4242);
  ASSERT_TRUE(dravon::make_dirs(root_ / "/etc"));
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/etc/sysguard.conf", "trusted_users=dravongw 31337 nosuchuser\n"));
  ASSERT_TRUE(
      dravon::write_file_atomic(root_ / "/passwd", "root:x:0:0::/root:/bin/sh\ndravongw:x:4242:4242::/:/bin/false\n"));
  // The user exists only in the mount namespace of the thread that loads the settings.
  Settings loaded;
  std::thread([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount((root_ / "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    loaded = dravon::sysguard::load_settings();
  }).join();
  ASSERT_EQ(::getpwnam("dravongw"), nullptr) << "the name resolves outside the namespace";
  EXPECT_EQ(loaded.trusted_users, (std::vector<uid_t>{4242, 31337}));

  settings_.trusted_users = loaded.trusted_users;
  maintenance_test::LogWatch watch;
  EXPECT_EQ(passes(2), (std::map<int, Lines>{}));
  EXPECT_TRUE(watch.messages("app (pid 102)").empty());
}

// A program that keeps dying is restarted after 1, 2, 4 ... s, at most a minute apart, and at
// once again after it has stayed up a minute; only the newest crash logs are kept.
TEST_F(Supervision, RestartsBackOffFromAProgramThatKeepsDying) {
  settings_.crash_logs_kept = 3;
  // The passes at which app is restarted while it runs exactly at the passes `up` names (the
  // software watchdog kept fed).
  auto restarts_of_app = [&](int n, const std::function<bool(int)>& up) {
    SetUp();
    all_running();
    std::vector<int> out;
    for (const auto& [pass, lines] : passes(n, [&](int i) {
           kick();
           if (up(i))
             procs_.add(102, {"app"});
           else
             procs_.remove(102);
         })) {
      EXPECT_EQ(lines, (Lines{report("app"), "app &"})) << "pass " << pass;
      out.push_back(pass);
    }
    return out;
  };
  // Dead at once after every start: the waits double from 1 s to a minute.
  EXPECT_EQ(restarts_of_app(250, [](int) { return false; }),
            (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 124, 184, 244}));
  EXPECT_EQ(crash_logs("_app_Crash").size(), 3u) << "only the newest crash logs are kept";
  // Up for half a minute does not clear the wait; up for a minute does: the next death is
  // restarted at once, and the waits start again from 1 s.
  EXPECT_EQ(restarts_of_app(200, [](int i) { return (i >= 71 && i <= 100) || (i >= 125 && i <= 190); }),
            (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 124, 191, 192, 194, 198}));
  EXPECT_EQ(crash_logs("_app_Crash").size(), 3u);
  // The other programs are not held back by it.
  procs_.remove(101);
  EXPECT_EQ(passes(1).at(1).at(0), report("dravon-sdk"));
}

TEST_F(Supervision, TheControllerDaemonGetsItsPortFromNvram) {
  struct Case {
    std::optional<std::string> zwaveModule;
    const char* device;
  };
  const Case cases[] = {{"usb", "/dev/ttyACM0"}, {"USB", "/dev/ttyS0"}, {"usb0", "/dev/ttyS0"},
                        {"uart", "/dev/ttyS0"},  {std::nullopt, "/dev/ttyS0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zwaveModule.value_or("(no answer)"));
    SetUp();
    all_running();
    procs_.remove(101);
    zwaveModule_ = c.zwaveModule;
    EXPECT_EQ(passes(1), (std::map<int, Lines>{{1, {report("dravon-sdk"), "killall dravon-sdk",
                                                     std::string("dravon-sdk -u ") + c.device + " &"}}}));
  }
}

TEST_F(Supervision, TheTunnelAgentTakesTheFirstTwentyCharacterId) {
  struct Case {
    const char* uuid;
    const char* tutk_uuid;
    const char* chosen;  // nullptr: not started
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRS", "TUTKTUTKTUTKTUTKTUTK", "TUTKTUTKTUTKTUTKTUTK"},
      {"UUIDUUIDUUIDUUIDUUID", "TUTKTUTKTUTKTUTKTUTK", "UUIDUUIDUUIDUUIDUUID"},
      {"", "TUTKTUTKTUTKTUTKTUTKX", nullptr},
      {"ABCDEFGHIJKLMNOPQRS", "", nullptr},
  };
  all_running();
  procs_.remove(105);
  nvram_bufset(1, "TUTK_USERNAME", "user");
  nvram_bufset(1, "TUTK_PASSWORD", "pass word");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    nvram_bufset(1, "UUID", c.uuid);
    nvram_bufset(1, "TUTK_UUID", c.tutk_uuid);
    auto got = passes(1);
    if (c.chosen)
      EXPECT_EQ(got, (std::map<int, Lines>{{1, {report("velmorm2m"),
                                                std::string("velmorm2m -H ") + c.chosen + " rv.example -B -U user -P ***"}}}));
    else
      EXPECT_TRUE(got.empty()) << "no crash log, no start";
  }
}

TEST_F(Supervision, AProgramStartedThroughAPathIsNeverRecognised) {
  all_running();
  procs_.remove(102);
  procs_.add(202, {"/usr/bin/app"});
  EXPECT_EQ(passes(2), (std::map<int, Lines>{{1, {report("app"), "app &"}}, {2, {report("app"), "app &"}}}));
}

TEST_F(Supervision, TheTunnelServerIsRestartedFourTimesPerCycleOfMisses) {
  all_running();
  procs_.remove(104);
  nvram_bufset(1, "TUTK_UUID", kUuid20.c_str());
  nvram_bufset(1, "TUTK_USERNAME", "user");
  nvram_bufset(1, "TUTK_PASSWORD", "secret");
  nvram_bufset(1, "SSID1", "home");
  std::set<int> started, logged;
  for (int miss = 1; miss <= 3605; ++miss) {
    supervisor_->checkAllProcesses();
    for (const auto& line : board_.take()) {
      if (line == report("peertunneld")) {
        logged.insert(miss);
      } else {
        EXPECT_EQ(line, "peertunneld " + kUuid20 + " user *** home");
        started.insert(miss);
      }
    }
  }
  EXPECT_EQ(started, (std::set<int>{1, 2, 3, 4, 3601, 3602, 3603, 3604, 3605}));
  EXPECT_EQ(logged, (std::set<int>{3601}));
  EXPECT_EQ(supervisor_->tunnelMissCount(), 4);
}

TEST_F(Supervision, OverloadsAreLoggedFromHalfTheSystemLoadAtMostElevenTimes) {
  struct Case {
    const char* name;
    unsigned long long user, idle;  // the system's ticks per pass
    unsigned long app_ticks;        // app's user + system ticks, over a life of 100 s
    unsigned long long app_start;   // app's start, in ticks since boot
    size_t logs;                    // overload logs after 13 passes
  };
  const Case cases[] = {
      {"load 49", 49, 51, 9000, 90000, 0},
      {"load 50, share 49", 50, 50, 4900, 90000, 0},
      {"load 50, share 73", 50, 50, 7300, 90000, 11},
      {"aged 0 s", 100, 0, 9000, 100000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    all_running();
    procs_.add(102, {"app"}, c.app_ticks, c.app_start);
    size_t logs = 0;
    for (const auto& [pass, lines] : passes(13, [&](int i) { procs_.set_cpu(c.user * i, c.idle * i); })) {
      EXPECT_EQ(lines, Lines{report("app", "CPU_loading_73%")}) << "pass " << pass;
      ++logs;
    }
    EXPECT_EQ(logs, c.logs);
    EXPECT_EQ(crash_logs("_app_CPU_loading_73%.txt").size(), std::min<size_t>(c.logs, settings_.crash_logs_kept))
        << "only the newest are kept";
    for (const auto& wp : supervisor_->watchList()) EXPECT_EQ(wp.overloadCount, wp.name == "app" ? int(c.logs) : 0);
  }
}

TEST_F(Supervision, AProcessThatVanishedMeasuresFailure) {
  maintenance_test::LogWatch log;
  EXPECT_EQ(supervisor_->readProcessLoading(4242), -1);
  EXPECT_EQ(log.messages("fopen " + procs_.folder() + "/4242/stat: ", 6).size(), 1u);
  procs_.add(4242, {"app"}, 300, 0);
  EXPECT_EQ(supervisor_->readProcessLoading(4242), 0) << "3 s of CPU over 1000 s";
}

// A SIGUSR1 (its flag set, the clock woken) ends the sleep at once; another wake-up does not.
TEST(SupervisionSleep, OnlyTheWakeUpOfASigusr1EndsTheSleep) {
  dravon::test::TempRoot root;
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  GuardState state;
  Settings settings;
  CrashLog crashLog(state, settings);
  Supervisor supervisor(state, settings, crashLog, {});
  maintenance_test::LogWatch log;
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    supervisor.doNanoSleep(1, 0);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(250));
  clock.wake();  // not a SIGUSR1: it sleeps the rest
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(done);
  supervisor.sigusr1Flag() = 1;
  clock.wake();
  sleeper.join();
  EXPECT_EQ(supervisor.sigusr1Flag(), 0);
  EXPECT_EQ(log.messages("", 6), (Lines{"catch SIGUSR1\n"}));
  EXPECT_EQ(log.messages("remaining time: ", 4), (Lines{"remaining time: 0.750000000 sec\n", "remaining time: 0.750000000 sec\n"}));
  EXPECT_EQ(log.messages("sigusr1 triggered\n", 3).size(), 1u);
  dravon::Clock::install(nullptr);
}

}  // namespace
