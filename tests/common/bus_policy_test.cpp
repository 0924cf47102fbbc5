// The board's bus policy: only the gateway's own processes (root) own and call com.dravon-tech.www.*.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "gateway_env.h"

namespace {

using dravon::test::run;

TEST(BusPolicy, OnlyGatewayProcessesOwnAndCallTheGatewayNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  dravon::test::TempRoot root;
  // A system bus that allows everything, then the board's policy file on top of it.
  std::string config = root / "/bus.conf";
  ASSERT_TRUE(dravon::write_file_atomic(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>)" + dravon::test::source_dir() + R"(/platform/dbus/system-bus.conf</include>
  <include>)" + dravon::test::source_dir() + R"(/common/dbus/dravon-gateway.conf</include>
</busconfig>
)"));
  dravon::test::TestBus bus(root.path(), config);

  dravon::dbus::Service svc({"com.dravon-tech.www.sdk", {}, "test", {}});
  svc.on_method("com.DravonTech.firmware", "version", [](dravon::dbus::Request& req) { return req.reply(std::string("1.90")); });
  std::string error;
  ASSERT_TRUE(svc.start(&error)) << "root owns a gateway name: " << error;

  auto as_nobody = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "dbus-send", "--system",
                               "--print-reply", "--reply-timeout=2000"});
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

}  // namespace
