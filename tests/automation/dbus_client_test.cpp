// What the engine sends on its own: device commands and the siren as "command" signals, the
// thermostat set-point and queries as method calls, the watchdog feed, the event-log signals, and
// NVRAM reads through the platform stand-in.
#include "engine/dbus_client.h"

#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;

class DbusClient : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    dbus_conn = &env_->client();
  }
};

TEST_F(DbusClient, SignalsReachTheirListeners) {
  sendZwaveCmd("switch", 260, 1, 255);
  sendZwaveCmd("sunrise_time_set", 509, -1, 0);
  sendDravonSdkSysSound(2);
  EXPECT_EQ(dbus_signal_json_kick_dog(77), 0);
  EXPECT_EQ(dbus_signal_event(R"({"eventLog":[]})", "recent"), 0);
  EXPECT_EQ(dbus_signal_event("x", "no/such member"), -1);
  ASSERT_TRUE(eventually([&] { return controller_->recent().size() == 1; }));
  EXPECT_EQ(controller_->commandSignals(),
            (std::vector<std::string>{R"({"control":{"chid":1,"cmd":"switch","uid":260,"val":255}})",
                                      R"({"control":{"cmd":"sunrise_time_set","uid":509,"val":0}})",
                                      R"({"control":{"cmd":"syssound","val":2}})"}));
  EXPECT_EQ(controller_->kicks(), std::vector<uint16_t>{77});
}

TEST_F(DbusClient, MethodCallsWaitForTheirReply) {
  std::optional<std::string> reply = sendDravonSdkCmd("getZWID", 0);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("respcode":100)"), std::string::npos) << *reply;
  sendZwaveTempCmd("thermostattemp", 262, -1, 215);
  EXPECT_EQ(controller_->calls().back(), R"({"control":{"cmd":"thermostattemp","temp":215,"uid":262,"unit":1}})");
  controller_.reset();
  EXPECT_FALSE(sendDravonSdkCmd("getdevice", 256)) << "the controller daemon is not running";
  EXPECT_TRUE(logged("No reply"));
}

TEST_F(DbusClient, NvramReadsThroughThePlatformProcess) {
  nvram("setastclock_lon", "139.75");
  nvram("appstart_time_flag", "1x");
  EXPECT_EQ(app_dbus_get_nvram("setastclock_lon"), std::optional<std::string>("139.75"));
  EXPECT_EQ(app_dbus_get_nvram("never_set"), std::optional<std::string>(""));
  EXPECT_DOUBLE_EQ(nvramDouble("setastclock_lon"), 139.75);
  EXPECT_EQ(nvramInt("appstart_time_flag"), 1);
  EXPECT_EQ(nvramInt("never_set"), 0);
  dbus_conn = nullptr;
  EXPECT_FALSE(app_dbus_get_nvram("setastclock_lon"));
  EXPECT_EQ(dbus_signal_json_command("{}"), -1);
}

}  // namespace
}  // namespace app::test
