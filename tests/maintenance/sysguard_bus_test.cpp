// The watchdog's D-Bus service on a private bus with the platform stand-in, driven by dbus-send:
// the signals that feed and pause the loop, the methods, who may send them, and the process list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bus_peer.h"
#include "dravon/clock.h"
#include "gateway_env.h"
#include "guard_bus.h"
#include "maintenance_support.h"
#include "sysguard_fixture.h"

namespace {

using dravon::sysguard::GuardBus;
using dravon::sysguard::GuardState;
using dravon::sysguard::Settings;
using dravon::test::eventually;
using dravon::test::Process;
using dravon::test::run;
using namespace std::chrono_literals;

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

class SysguardBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bus_.dbus_init(), 0);
    ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.sysguard"));
  }
  void TearDown() override { dravon::Clock::install(nullptr); }

  // dbus-send with `args`, as this user or, with `as` set, through setpriv as another one.
  dravon::test::RunResult send(std::vector<std::string> args, const std::vector<std::string>& as = {}) {
    args.insert(args.begin(), {"dbus-send", "--system"});
    args.insert(args.begin(), as.begin(), as.end());
    return run(args);
  }
  void signal(const std::string& member, const std::string& arg, const std::vector<std::string>& as = {}) {
    ASSERT_EQ(send({"--type=signal", "/com/DravonTech/test", member, arg}, as).exit_code, 0);
  }
  // Waits until the listener has dispatched everything sent before: a method call queues behind.
  void settle() { EXPECT_EQ(call("getfwver", "int32:1").exit_code, 0); }
  dravon::test::RunResult call(const std::string& member, const std::string& arg) {
    return send({"--print-reply", "--reply-timeout=2000", "--dest=com.dravon-tech.www.sysguard",
                 "/com/DravonTech/test", "com.DravonTech.watchdog." + member, arg});
  }

  // The permissive bus: these tests show the watchdog's own check of another user's signals, which
  // the board's policy would drop before they reach it (SysguardBusPolicy below shows that).
  dravon::test::GatewayEnv env_{[] {
    dravon::test::GatewayOptions o;
    o.permissive_bus = true;
    return o;
  }()};
  GuardState state_;
  Settings settings_;
  sysguard_test::ProcTree procs_{env_.root() / "/proc-fixture"};
  GuardBus bus_{state_, settings_, dravon::board::ProcReader(procs_.folder())};
  sysguard_test::BoardRecord board_;
};

TEST_F(SysguardBus, KicksHoldTheDogOnlyWhenNonZero) {
  state_.restartCnt2 = 50;
  signal("com.DravonTech.signal.json.command.kick_thedog", "uint16:0");
  settle();
  EXPECT_EQ(state_.StopDbus, 0);
  EXPECT_EQ(state_.restartCnt2, 50);
  for (const char* flag : {"uint16:77", "uint16:1"}) {
    state_.StopDbus = 0;
    state_.restartCnt2 = 50;
    signal("com.DravonTech.signal.json.command.kick_thedog", flag);
    EXPECT_TRUE(eventually([&] { return state_.StopDbus == 1 && state_.restartCnt2 == 0; })) << flag;
  }
}

TEST_F(SysguardBus, AliveStopsTheAutomationEngineOnceAndTheEndRestartsThePlatform) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  signal("com.DravonTech.signal.update.alive", "int32:2");
  settle();
  EXPECT_EQ(state_.stopTracking, 0);
  signal("com.DravonTech.signal.update.alive", "int32:1");
  EXPECT_TRUE(eventually([&] { return state_.stopTracking == 1; }));
  signal("com.DravonTech.signal.update.alive", "int32:1");  // already paused: app is not killed again
  settle();
  EXPECT_EQ(board_.take(), (std::vector<std::string>{"killall app"}));

  signal("com.DravonTech.signal.update.alive", "int32:0");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(board_.take(), (std::vector<std::string>{"killall platform", "platform &"}));
  EXPECT_EQ(state_.stopTracking, 1) << "the checks resume after 10 s";
  clock.advance(9s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(state_.stopTracking, 1);
  clock.advance(1s);
  EXPECT_TRUE(eventually([&] { return state_.stopTracking == 0; }));
}

TEST_F(SysguardBus, StopTrackingStoresAnyValue) {
  auto reply = call("stopTracking", "int32:5");
  EXPECT_NE(reply.out.find("int32 1"), std::string::npos) << reply.out;
  EXPECT_EQ(state_.stopTracking, 5);
  call("stopTracking", "int32:0");
  EXPECT_EQ(state_.stopTracking, 0);
}

TEST_F(SysguardBus, TheFirstVersionIsKept) {
  EXPECT_NE(call("getfwver", "int32:1").out.find("string \"\""), std::string::npos) << "unknown: an empty text";
  ASSERT_EQ(send({"--type=signal", "/com/DravonTech/sdk", "com.DravonTech.signal.event.fwVersion", "string:1.90.7",
                  "string:2024-05-01"})
                .exit_code,
            0);
  EXPECT_TRUE(eventually([&] { return state_.fw_ver() == "1.90.7"; }));
  send({"--type=signal", "/com/DravonTech/sdk", "com.DravonTech.signal.event.fwVersion", "string:2.0", "string:later"});
  EXPECT_NE(call("getfwver", "int32:1").out.find("string \"1.90.7\""), std::string::npos);
}

TEST_F(SysguardBus, TheProcessListGivesThreeValuesPerProcess) {
  procs_.add(10, {"app"}, 0, 0, "5\n");
  procs_.add(11, {"platform", "--verbose"}, 0, 0, "");  // no readable score
  procs_.add(12, {});                                   // a kernel thread: empty command line
  auto reply = dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.sysguard", "/com/DravonTech/web",
                                         "com.DravonTech.watchdog.oom", "getList", 5000, std::string("getList"));
  ASSERT_TRUE(reply);
  dravon::dbus::Reader r(reply.get());
  auto list = r.enter();
  ASSERT_TRUE(list);
  std::vector<std::string> got;
  while (!list->at_end()) {
    int32_t pid = 0;
    std::string command, score;
    ASSERT_TRUE(list->next(pid) && list->next(command) && list->next(score)) << "values in threes";
    got.push_back(std::to_string(pid) + " " + command + " [" + score + "]");
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"10 app [5\n]", "11 platform []"}));
}

TEST_F(SysguardBus, AnUnservedMemberGetsNoReply) {
  maintenance_test::LogWatch log;
  auto r = send({"--print-reply", "--reply-timeout=500", "--dest=com.dravon-tech.www.sysguard", "/com/DravonTech/test",
                 "com.DravonTech.watchdog.reboot", "int32:1"});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_EQ(log.messages("DBUS request not handled, method: reboot, iface: com.DravonTech.watchdog, path: /com/DravonTech/test\n", 5).size(), 1u);
  // A signal of the process interface is received through its match rule and not served either.
  signal("com.DravonTech.process.started", "string:app");
  settle();
  EXPECT_EQ(log.messages("DBUS request not handled, method: started", 5).size(), 1u);
}

// Another user's signal, sent from a connection that stays on the bus while it is looked at.
Process linger_as_nobody(const std::string& member, const std::string& arg) {
  const auto program = dravon::test::program_for_others(LINGER_SIGNAL_BIN);
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {program.path, "1000", "/com/DravonTech/web", member, arg});
  return Process::start(argv, program.env);
}

TEST_F(SysguardBus, OnlyRootAndSysguardsUserChangeTheState) {
  maintenance_test::LogWatch log;
  auto rewrite = linger_as_nobody("com.DravonTech.signal.update.rewriteEntire", "string:image.bin");
  auto kick = linger_as_nobody("com.DravonTech.signal.json.command.kick_thedog", "uint16:77");
  auto alive = linger_as_nobody("com.DravonTech.signal.update.alive", "int32:1");
  EXPECT_TRUE(eventually([&] { return log.messages("untrusted sender ", 5).size() == 3; })) << "asked once per sender";
  settle();
  EXPECT_EQ(state_.StopDbus, 0);
  EXPECT_EQ(state_.stopTracking, 0);
  EXPECT_TRUE(board_.take().empty()) << "no service stopped";
  EXPECT_EQ(log.messages("DBUS request not handled, method: rewriteEntire", 5).size(), 1u);
}

class SysguardBusTrustingNobody : public SysguardBus {
 protected:
  SysguardBusTrustingNobody() { settings_.trusted_users = {65534}; }
};

TEST_F(SysguardBusTrustingNobody, ATrustedUserChangesTheStateToo) {
  auto kick = linger_as_nobody("com.DravonTech.signal.json.command.kick_thedog", "uint16:77");
  EXPECT_TRUE(eventually([&] { return state_.StopDbus == 1; }));
}

// On the board's bus policy another user cannot even send the watchdog's signals, so its dbus-send
// reaches nothing; root's does.
TEST(SysguardBusPolicy, OtherUsersCannotSendTheWatchdogsSignals) {
  dravon::test::TempRoot root;
  dravon::test::TestBus bus(root.path(), "", dravon::test::BusSocket::everyone);
  GuardState state;
  Settings settings;
  settings.trusted_users = {65534};  // the policy holds all the same
  GuardBus guard(state, settings);
  ASSERT_EQ(guard.dbus_init(), 0);
  auto send = [](const std::vector<std::string>& as, const std::string& member, const std::string& arg) {
    std::vector<std::string> argv = as;
    argv.insert(argv.end(), {"dbus-send", "--system", "--type=signal", "/com/DravonTech/web", member, arg});
    return run(argv).exit_code;
  };
  for (const auto& [member, arg] : std::vector<std::pair<std::string, std::string>>{
           {"com.DravonTech.signal.update.rewriteEntire", "string:image.bin"},
           {"com.DravonTech.signal.update.alive", "int32:1"},
           {"com.DravonTech.signal.json.command.kick_thedog", "uint16:77"},
           {"com.DravonTech.signal.event.fwVersion", "string:6.6.6"}})
    send(kAsNobody, member, arg);
  std::this_thread::sleep_for(300ms);  // nothing to wait for: the bus dropped them
  EXPECT_EQ(state.stopTracking, 0);
  EXPECT_EQ(state.StopDbus, 0);
  EXPECT_EQ(state.fw_ver(), std::nullopt);
  EXPECT_EQ(send({}, "com.DravonTech.signal.json.command.kick_thedog", "uint16:77"), 0);
  EXPECT_TRUE(eventually([&] { return state.StopDbus == 1; }));
}

TEST_F(SysguardBus, ARewriteNeedsAPlainFileNameAndAServer) {
  maintenance_test::Peer controller(true);
  for (const char* name : {"string:", "string:../image.bin", "string:a/b", "string:.", "string:.."}) {
    signal("com.DravonTech.signal.update.rewriteEntire", name);
    settle();
    EXPECT_TRUE(board_.take().empty()) << name;
    EXPECT_EQ(state_.stopTracking, 0) << name;
  }
  EXPECT_TRUE(controller.events(1, 200ms).empty());
  // No server set: nothing is stopped, the logo shows the failure.
  maintenance_test::LogWatch log;
  signal("com.DravonTech.signal.update.rewriteEntire", "string:image.bin");
  EXPECT_EQ(controller.events(1), (std::vector<std::string>{"LED LOGO 8 /com/DravonTech/watchdog"}));
  EXPECT_TRUE(board_.take().empty());
  EXPECT_EQ(state_.stopTracking, 0);
  // The line follows the LED call, which the controller may see first.
  EXPECT_TRUE(eventually([&] {
    return log.messages("cmd: tftp -g -r image.bin  -l " + env_.root().path() + "/tmp/image.bin fail.\n", 6).size() == 1u;
  }));
}

TEST_F(SysguardBus, CallsToThePlatformAndTheControllerDaemon) {
  EXPECT_EQ(bus_.dbus_get_model(), "KVQB");
  EXPECT_EQ(bus_.dbus_get_nvram("zwaveModule"), "uart");
  maintenance_test::LogWatch log;
  EXPECT_EQ(bus_.dbus_get_fw_version(), std::nullopt) << "no controller daemon on the bus";
  EXPECT_EQ(bus_.dbus_control_LED("LOGO", 4), -1);
  EXPECT_EQ(log.messages("No reply\n", 6).size(), 2u);
  maintenance_test::Peer controller(true);
  EXPECT_EQ(bus_.dbus_control_LED("AROUND", 1), 1);
  EXPECT_EQ(controller.events(1), (std::vector<std::string>{"LED AROUND 1 /com/DravonTech/watchdog"}));
}

}  // namespace
