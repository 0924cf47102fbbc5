// The board's bus policy: only the gateway's own processes (root) own and call com.dravon-tech.www.*
// and receive the event-log signals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "gateway_env.h"

namespace {

using dravon::test::run;

// A system bus that allows everything, then the board's policy file on top of it.
class BusPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    bus = std::make_unique<dravon::test::TestBus>(root.path(), dravon::test::board_bus_config(root.path()));
  }

  dravon::test::TempRoot root;
  std::unique_ptr<dravon::test::TestBus> bus;
};

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

TEST_F(BusPolicy, OnlyGatewayProcessesOwnAndCallTheGatewayNames) {
  dravon::dbus::Service svc({"com.dravon-tech.www.sdk", {}, "test", {}});
  svc.on_method("com.DravonTech.firmware", "version", [](dravon::dbus::Request& req) { return req.reply(std::string("1.90")); });
  std::string error;
  ASSERT_TRUE(svc.start(&error)) << "root owns a gateway name: " << error;

  auto as_nobody = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"dbus-send", "--system", "--print-reply", "--reply-timeout=2000"});
    argv.insert(argv.begin(), kAsNobody.begin(), kAsNobody.end());
    return run(argv);
  };
  auto call = as_nobody({"--dest=com.dravon-tech.www.sdk", "/x", "com.DravonTech.firmware.version", "string:x"});
  EXPECT_NE(call.exit_code, 0) << "another user cannot call a gateway service: " << call.out;
  auto own = as_nobody({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
                        "string:com.dravon-tech.www.app", "uint32:0"});
  EXPECT_NE(own.exit_code, 0) << "another user cannot own a gateway name: " << own.out;
  auto other = as_nobody({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
                          "string:org.example.other", "uint32:0"});
  EXPECT_EQ(other.exit_code, 0) << "the policy leaves other names alone: " << other.out;

  auto own_call = run({"dbus-send", "--system", "--print-reply", "--dest=com.dravon-tech.www.sdk", "/x",
                       "com.DravonTech.firmware.version", "string:x"});
  EXPECT_NE(own_call.out.find("string \"1.90\""), std::string::npos) << own_call.out;
}

TEST_F(BusPolicy, OnlyGatewayProcessesReceiveTheEventLogSignals) {
  std::vector<std::string> monitor = {"dbus-monitor", "--system", "type='signal'"};
  std::vector<std::string> nobody_monitor = kAsNobody;
  nobody_monitor.insert(nobody_monitor.end(), monitor.begin(), monitor.end());
  auto nobody = dravon::test::Process::start(nobody_monitor, {}, root / "/nobody.out");
  auto gateway = dravon::test::Process::start(monitor, {}, root / "/root.out");
  std::string error;
  auto conn = dravon::dbus::Connection::open_system(&error);
  ASSERT_TRUE(conn) << error;
  auto seen = [&](const char* who, const std::string& word) {
    return dravon::read_file(root / who).value_or("").find(word) != std::string::npos;
  };
  auto event = [&](const std::string& word) {
    return dravon::dbus::emit_signal(*conn, "/com/DravonTech/sdk", "com.DravonTech.signal.event", "command", word);
  };
  // Both monitors listen once a probe reaches them.
  ASSERT_TRUE(dravon::test::eventually([&] {
    event("probe");
    return seen("/nobody.out", "probe") && seen("/root.out", "probe");
  }));
  ASSERT_TRUE(dravon::dbus::emit_signal(*conn, "/com/DravonTech/process/app/jsongetall", "com.DravonTech.signal.eventLog",
                                        "jsongetall", std::string(R"({"password":"s3cret"})")));
  ASSERT_TRUE(event("after"));
  ASSERT_TRUE(dravon::test::eventually([&] { return seen("/nobody.out", "after") && seen("/root.out", "after"); }));
  EXPECT_TRUE(seen("/root.out", "s3cret"));
  EXPECT_FALSE(seen("/nobody.out", "s3cret")) << "another user receives the configuration";
}

}  // namespace
