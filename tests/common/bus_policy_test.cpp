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

// The main job's bus configuration with its socket open to every user, so that the policy itself
// is what refuses another user.
class BusPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    bus = std::make_unique<dravon::test::TestBus>(root.path(), "", dravon::test::BusSocket::everyone);
  }

  dravon::test::TempRoot root;
  std::unique_ptr<dravon::test::TestBus> bus;
};

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

const std::vector<std::string> kAsWebUser = {"setpriv", "--reuid=www-data", "--regid=www-data", "--clear-groups"};

// dbus-send on the system bus with `args`, through setpriv as another user when `as` is given.
dravon::test::RunResult send_as(const std::vector<std::string>& as, const std::vector<std::string>& args) {
  std::vector<std::string> argv = as;
  argv.insert(argv.end(), {"dbus-send", "--system", "--print-reply", "--reply-timeout=2000"});
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

dravon::test::RunResult request_name(const std::vector<std::string>& as, const std::string& name) {
  return send_as(as, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
                      "string:" + name, "uint32:0"});
}

// Each of the gateway's names, served by root with one method of an interface the web module calls.
struct GatewayServices {
  GatewayServices() {
    for (const auto& [name, iface] : kServed) {
      auto svc = std::make_unique<dravon::dbus::Service>(dravon::dbus::Service::Config{name, {}, "test", {}});
      svc->on_method(iface, "version", [](dravon::dbus::Request& req) { return req.reply(std::string("1.90")); });
      svc->on_method("com.DravonTech.netstatus", "version",
                     [](dravon::dbus::Request& req) { return req.reply(std::string("1.90")); });
      std::string error;
      if (!svc->start(&error)) ADD_FAILURE() << "root owns " << name << ": " << error;
      services.push_back(std::move(svc));
    }
  }
  static constexpr std::pair<const char*, const char*> kServed[] = {
      {"com.dravon-tech.www.sdk", "com.DravonTech.json.command"},
      {"com.dravon-tech.www.app", "com.DravonTech.app"},
      {"com.dravon-tech.www.platform", "com.DravonTech.platform.admin"},
      {"com.dravon-tech.www.sysguard", "com.DravonTech.watchdog"},
      {"com.dravon-tech.www.update", "com.DravonTech.update"},
      {"com.dravon-tech.www.checkupdate", "com.DravonTech.checkupdate"},
  };
  std::vector<std::unique_ptr<dravon::dbus::Service>> services;
};

TEST_F(BusPolicy, OnlyGatewayProcessesOwnAndCallTheGatewayNames) {
  GatewayServices gateway;
  for (const auto& [name, iface] : GatewayServices::kServed) {
    const std::vector<std::string> call = {std::string("--dest=") + name, "/x", std::string(iface) + ".version",
                                           "string:x"};
    auto own_call = send_as({}, call);
    EXPECT_NE(own_call.out.find("string \"1.90\""), std::string::npos) << name << ": " << own_call.out;
    auto nobody_call = send_as(kAsNobody, call);
    EXPECT_NE(nobody_call.exit_code, 0) << "another user cannot call " << name << ": " << nobody_call.out;
    // The web server's user calls what the web module calls, and nothing else.
    auto web_call = send_as(kAsWebUser, call);
    EXPECT_NE(web_call.out.find("string \"1.90\""), std::string::npos) << name << ": " << web_call.out;
    auto web_other = send_as(kAsWebUser, {std::string("--dest=") + name, "/x", "com.DravonTech.netstatus.version"});
    EXPECT_NE(web_other.exit_code, 0) << name << ": " << web_other.out;
    for (const auto& as : {kAsNobody, kAsWebUser}) {
      auto own = request_name(as, name);
      EXPECT_NE(own.exit_code, 0) << "another user cannot own " << name << ": " << own.out;
    }
  }
  auto other = request_name(kAsNobody, "org.example.other");
  EXPECT_EQ(other.exit_code, 0) << "the policy leaves other names alone: " << other.out;
}

// As the main job starts it: another user cannot even connect; the web server's user and root can.
TEST(MainJobBus, OnlyRootAndTheWebServersUserConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  dravon::test::TempRoot root;
  dravon::test::TestBus bus(root.path());
  GatewayServices gateway;
  const std::vector<std::string> call = {"--dest=com.dravon-tech.www.sdk", "/x", "com.DravonTech.json.command.version"};
  auto nobody = send_as(kAsNobody, call);
  EXPECT_NE(nobody.exit_code, 0) << nobody.out;
  EXPECT_NE(request_name(kAsNobody, "org.example.other").exit_code, 0);
  EXPECT_NE(send_as(kAsWebUser, call).out.find("string \"1.90\""), std::string::npos);
  EXPECT_NE(send_as({}, call).out.find("string \"1.90\""), std::string::npos);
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
