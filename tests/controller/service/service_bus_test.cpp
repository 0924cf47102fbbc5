// The controller's D-Bus service on a private bus, served from this test process and called by
// dbus-send as another process would: every method with its reply or its silence, the netstatus
// and LED rules, the two command signals (refused from a process of another Unix user), and the
// signals and calls the daemon makes.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "bus_watch.h"
#include "controller.h"
#include "dbus_service.h"
#include "dravon/fileio.h"
#include "dravonlog.h"
#include "firmware_info.h"
#include "gateway_env.h"
#include "lifecycle.h"
#include "link/aux_controller.h"
#include "mem_debug.h"
#include "model/records.h"
#include "process.h"
#include "sdk_hooks.h"

using dravon::dbus::Message;
using dravon::test::RunResult;
using sdktest::FirstStringIs;
using sdktest::Logged;
using sdktest::SignalWatch;

namespace {

// One bus, one platform stand-in and one service for the whole binary: the service's sending
// connection is opened once per process.
class ServiceOnBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // The permissive bus: a test shows the daemon's own check of another user's command signal,
    // which the board's policy would drop before it arrives.
    dravon::test::GatewayOptions options;
    options.permissive_bus = true;
    env = std::make_unique<dravon::test::GatewayEnv>(options);
    // The test's own user sends the accepted command signals, whoever runs the tests.
    dravon::write_file_atomic(env->root() / "/etc/dravon-sdk.conf",
                              "command_signal_users=root www-data " + std::to_string(geteuid()) + "\n");
    SdkSettings::reload();
    InstallSdkServiceHooks();
    ResetControllerState("/dev/ttyACM0");
    ASSERT_EQ(dravon_dbus_init(), 0);
    ASSERT_TRUE(env->wait_for_name(kSdkBusName));
  }
  void TearDown() override { env.reset(); }
  static std::unique_ptr<dravon::test::GatewayEnv> env;
};
std::unique_ptr<dravon::test::GatewayEnv> ServiceOnBus::env;
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServiceOnBus);

// dbus-send as a caller of the service; `prefix` runs it under another program (setpriv).
RunResult Call(const std::vector<std::string>& method_and_args, std::vector<std::string> prefix = {}) {
  std::vector<std::string> argv = std::move(prefix);
  for (const char* w : {"dbus-send", "--system", "--print-reply", "--reply-timeout=400",
                        "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk"})
    argv.push_back(w);
  argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
  return dravon::test::run(argv);
}

// The values of a reply as dbus-send prints them (the header line dropped, spaces trimmed).
std::string Values(const RunResult& r) {
  std::string out;
  size_t nl = r.out.find('\n');
  for (size_t i = nl == std::string::npos ? r.out.size() : nl + 1; i < r.out.size();) {
    size_t end = r.out.find('\n', i);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(i, end - i);
    line.erase(0, line.find_first_not_of(' '));
    if (!out.empty()) out += '\n';
    out += line;
    i = end + 1;
  }
  return out;
}

TEST(SdkService, MethodsAnswerOrStaySilent) {
  const std::string unknown = R"(string "{"control":{"respcode":101,"respmsg":"Unknown Command","uid":0}}")";
  const struct {
    std::vector<std::string> call;
    std::string values;  // "" : no reply
  } cases[] = {
      {{"com.DravonTech.firmware.version", "string:anything"}, R"(string "1.90")"},
      {{"com.DravonTech.firmware.date", "string:dravon-sdk"}, std::string("string \"") + GetFirmwareDatetime() + "\""},
      {{"com.DravonTech.firmware.date", "string:app"}, ""},
      {{"com.DravonTech.json.command.command", R"(string:{"control":{"uid":0}})"}, unknown},
      {{"com.DravonTech.json.command.command", "string:"}, ""},
      {{"com.DravonTech.json.command.command", "string:{bad json"}, ""},
      {{"com.DravonTech.json.command.command", "int32:5"}, ""},
      {{"com.DravonTech.easy.command.name", "string:reset"},
       R"(string "{"control":{"cmd":"resethw","respcode":102,"respmsg":"Invalid UID","uid":256}}")"},
      {{"com.DravonTech.easy.command.name", "string:userdata_change"},
       R"(string "{"control":{"cmd":"userdatachange","respcode":100,"respmsg":"OK","uid":256}}")"},
      {{"com.DravonTech.memory.getAllocated", "string:app"}, ""},
      {{"com.DravonTech.memory.getAllocated", "string:dravon-sdk"}, "struct {\nstring \"allocMemSize: 0\"\n}"},
      {{"com.DravonTech.button.getBtn", "string:any"}, "int32 0\nint32 0\nint32 0"},
      {{"com.DravonTech.netstatus.command", "string:1"}, ""},
      {{"com.DravonTech.firmware.nosuch", "string:x"}, ""},
      {{"com.DravonTech.nosuch.version", "string:x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0] + " " + c.call[1]);
    const RunResult r = Call(c.call);
    if (c.values.empty()) {
      EXPECT_NE(r.exit_code, 0) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(Values(r), c.values);
    }
  }
  EXPECT_TRUE(Logged("DBUS request not handled, method: nosuch, iface: com.DravonTech.firmware, path: /com/DravonTech/sdk"));
}

TEST(SdkService, AllocationsAreListedOldestFirst) {
  void* block = sdkMalloc_dbg("TrackedHere", 77, 10);
  char addr[32];
  snprintf(addr, sizeof addr, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(block));
  const RunResult r = Call({"com.DravonTech.memory.getAllocated", "string:dravon-sdk"});
  sdkFree_dbg("TrackedHere", 78, block);
  EXPECT_EQ(Values(r), std::string("struct {\nstring \"addr: ") + addr +
                           ", func: TrackedHere, line: 77\"\nstring \"allocMemSize: 10\"\n}");
}

TEST(SdkService, NetstatusDrivesTheLogoLed) {
  const struct {
    uint32_t control;
    uint8_t status, logo;
  } steps[] = {{0, 0x00, 1}, {1, 0x01, 16}, {2, 0x03, 2}, {3, 0x01, 16}, {2, 0x03, 2}, {7, 0x00, 1}, {2, 0x02, 1}};
  for (const auto& s : steps) {
    const RunResult r = Call({"com.DravonTech.netstatus.command", "uint32:" + std::to_string(s.control)});
    EXPECT_EQ(Values(r), "int32 1");
    EXPECT_EQ(GetNetStatus(), s.status) << "after " << s.control;
    EXPECT_EQ(ctl().m0.gSystemLedLogo, s.logo) << "after " << s.control;
  }
}

TEST(SdkService, LedCommandSetsTheNamedLedOnly) {
  EXPECT_EQ(Values(Call({"com.DravonTech.control.LED.command", "string:LOGO", "uint32:5"})), "int32 1");
  EXPECT_EQ(Values(Call({"com.DravonTech.control.LED.command", "string:AROUND", "uint32:6"})), "int32 1");
  EXPECT_EQ(ctl().m0.gSystemLedLogo, 5);
  EXPECT_EQ(ctl().m0.gSystemLedAround, 6);
  EXPECT_EQ(Values(Call({"com.DravonTech.control.LED.command", "string:SIDE", "uint32:3"})), "int32 1");
  EXPECT_EQ(ctl().m0.gSystemLedLogo, 5);
  EXPECT_EQ(ctl().m0.gSystemLedAround, 6);
  EXPECT_TRUE(Logged("DBUS request not handled, method: command, iface: com.DravonTech.control.LED"));
}

// A command signal runs its request (which announces its keyword as signal "command") only when
// its sender runs as root or as the web server's user.
TEST(SdkService, CommandSignalsOnlyFromTheGatewaysUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "running a sender as another user needs root";
  for (const char* iface : {"com.DravonTech.signal.json.command", "com.DravonTech.signal.json"}) {
    SCOPED_TRACE(iface);
    SignalWatch watch;
    const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(iface));
    auto request = [&](const std::string& keyword) {
      return R"({"control":{"cmd":")" + keyword + R"(","uid":258,"password":"topsecret"}})";
    };
    // The sender stays on the bus for a second, so the daemon can ask who it is.
    const auto sender = dravon::test::program_for_others(SIGNAL_SENDER_BIN);
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    argv.insert(argv.end(), sender.env.begin(), sender.env.end());
    argv.insert(argv.end(), {sender.path, iface, "command", request("nobody" + tag), "1000"});
    const auto nobody = dravon::test::run(argv);
    EXPECT_EQ(nobody.exit_code, 0) << nobody.out;
    EXPECT_TRUE(dravon::dbus::emit_signal(ServiceOnBus::env->client(), "/com/DravonTech/app", iface, "command",
                                          request("root" + tag)));
    // Signals are handled in order: once root's request ran, nobody's was dropped before it.
    EXPECT_TRUE(watch.WaitFor("command", [&](DBusMessage* m) { return FirstStringIs(m, "root" + tag); }));
    EXPECT_FALSE(watch.WaitFor("command", [&](DBusMessage* m) { return FirstStringIs(m, "nobody" + tag); },
                               std::chrono::milliseconds(200)));
  }
  EXPECT_TRUE(Logged("command signal refused, sender: "));
  EXPECT_TRUE(Logged(", uid: 65534\n"));
  EXPECT_FALSE(Logged("topsecret"));
}

// The JSON entry (method and both command signals) refuses a text longer than json_command_max
// (64 KiB unless set) before parsing it, logged by its length; one of exactly the bound is handled.
TEST(SdkService, JsonCommandsOverTheBoundAreRefusedUnparsed) {
  const size_t max = 64 * 1024;
  auto padded = [](const std::string& keyword, size_t size) {
    const std::string head = R"({"control":{"cmd":")" + keyword + R"(","uid":258},"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // The refusal is an error reply, so a caller does not wait out its time-out.
  const RunResult over = Call({"com.DravonTech.json.command.command", "string:" + padded("overmethod", max + 1)},
                              {"sh", "-c", "exec \"$@\" 2>&1", "sh"});
  EXPECT_NE(over.exit_code, 0);
  EXPECT_NE(over.out.find("LimitsExceeded"), std::string::npos) << over.out;
  EXPECT_TRUE(Logged("JSON command of 65537 bytes refused"));
  const RunResult under = Call({"com.DravonTech.json.command.command", "string:" + padded("undermethod", max)});
  EXPECT_EQ(under.exit_code, 0) << under.out;
  EXPECT_NE(Values(under).find("Unknown Command"), std::string::npos) << Values(under);

  for (const char* iface : {"com.DravonTech.signal.json.command", "com.DravonTech.signal.json"}) {
    SCOPED_TRACE(iface);
    SignalWatch watch;
    const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(iface));
    auto& client = ServiceOnBus::env->client();
    EXPECT_TRUE(dravon::dbus::emit_signal(client, "/com/DravonTech/app", iface, "command", padded("over" + tag, max + 1)));
    EXPECT_TRUE(dravon::dbus::emit_signal(client, "/com/DravonTech/app", iface, "command", padded("under" + tag, max)));
    // Signals are handled in order: once the second ran, the first was dropped before it.
    EXPECT_TRUE(watch.WaitFor("command", [&](DBusMessage* m) { return FirstStringIs(m, "under" + tag); }));
    EXPECT_FALSE(watch.WaitFor("command", [&](DBusMessage* m) { return FirstStringIs(m, "over" + tag); },
                               std::chrono::milliseconds(200)));
  }
}

TEST(SdkService, TriggerAppCarriesTheEventWithValidText) {
  SignalWatch watch;
  const uint8_t data[] = {'a', 'b', 0xFF, 'c', 'd'};
  dravon_dbus_broadcast_app_event(4102, 0x0105, 3, sizeof data, data);
  Message m = watch.WaitFor("triggerAPP");
  ASSERT_TRUE(m);
  EXPECT_STREQ(dbus_message_get_path(m.get()), "/com/DravonTech/sdk");
  uint16_t code = 0, gid = 0, channel = 0, length = 0;
  std::string text;
  ASSERT_TRUE(dravon::dbus::read_args(m.get(), code, gid, channel, length, text));
  EXPECT_EQ(code, 4102);
  EXPECT_EQ(gid, 0x0105);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(text, "ab?cd");
}

TEST(SdkService, OtherSignalsOfTheDaemon) {
  SignalWatch watch;
  dravon_dbus_signal_fw_version();
  dravon_dbus_signal_buttom_status_change(1, 0, 1);
  EXPECT_EQ(dravon_dbus_broadcast_event("hello"), 0);
  Message fw = watch.WaitFor("fwVersion");
  ASSERT_TRUE(fw);
  std::string version, date;
  ASSERT_TRUE(dravon::dbus::read_args(fw.get(), version, date));
  EXPECT_EQ(version, "1.90");
  EXPECT_EQ(date, GetFirmwareDatetime());
  Message btn = watch.WaitFor("buttom_pressed");
  ASSERT_TRUE(btn);
  int32_t b1 = -1, b2 = -1, b3 = -1;
  ASSERT_TRUE(dravon::dbus::read_args(btn.get(), b1, b2, b3));
  EXPECT_EQ(std::vector<int32_t>({b1, b2, b3}), std::vector<int32_t>({1, 0, 1}));
  EXPECT_TRUE(watch.WaitFor("trigger", [](DBusMessage* m) { return FirstStringIs(m, "hello"); }));
}

TEST(SdkService, CallsToThePlatformAndTheAutomationDaemon) {
  EXPECT_EQ(dravon_dbus_set_nvram("sdk_test_key", "v1", "dest", "iface"), 0);
  EXPECT_EQ(dravon_dbus_get_nvram_text("sdk_test_key"), std::optional<std::string>("v1"));
  EXPECT_EQ(dravon_dbus_get_nvram("sdk_test_key"), "v1");
  // The automation daemon is not running: no reply.
  EXPECT_EQ(dravon_dbus_switch_app("setHomeScene", 1), -1);
  EXPECT_EQ(dravon_dbus_event_method("com.dravon-tech.www.app", 5002, 0x102, 0), -1);
}

TEST(SdkService, SecondInitIsRefused) { EXPECT_EQ(dravon_dbus_init(), -1); }

}  // namespace

// The association, user-code, auxiliary-controller and module-memory keywords over the bus without
// a module or system module: preconditions, argument checks and the raw results as the reply texts.
TEST(SdkService, DeviceCommandKeywordsOverTheBus) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"control":{"cmd":"getassociate","uid":510,"associategroup":1}})",
       R"({"control":{"cmd":"getassociate","respcode":101,"respmsg":"Unknown Command","uid":510}})"},
      {R"({"control":{"cmd":"setassociate","uid":261,"assciateuid":263,"associategroup":0}})",
       R"({"control":{"cmd":"setassociate","respcode":100,"respmsg":"OK","uid":261}})"},
      {R"({"control":{"cmd":"getassociate","uid":261,"associategroup":1}})",
       R"({"control":{"cmd":"getassociate","respcode":102,"respmsg":"Invalid UID","uid":261}})"},
      {R"({"control":{"cmd":"getgroupnumber","uid":261}})",
       R"({"control":{"cmd":"getgroupnumber","datas":[],"respcode":100,"respmsg":"OK","uid":261}})"},
      {R"({"control":{"cmd":"getconfig","uid":261,"datas":[{"key":"7"}]}})",
       R"({"control":{"cmd":"getconfig","respcode":100,"respmsg":"OK","uid":261}})"},
      {R"({"control":{"cmd":"addlink","uid":261}})", R"({"control":{"cmd":"addlink","respcode":100,"respmsg":"OK","uid":261}})"},
      {R"({"control":{"cmd":"usercodeput","uid":0,"userID":1,"password":"1234"}})",
       R"({"control":{"cmd":"usercodeput","respcode":101,"respmsg":"Unknown Command","uid":0}})"},
      {R"({"control":{"cmd":"usercodenumget","uid":261}})",
       R"({"control":{"cmd":"usercodenumget","respcode":100,"respmsg":"OK","uid":261,"usernum":0}})"},
      {R"({"control":{"cmd":"sysledlogo","uid":256,"val":3}})",
       R"({"control":{"cmd":"sysledlogo","respcode":101,"respmsg":"Unknown Command","uid":256}})"},
      {R"({"control":{"cmd":"nvmtofile","uid":257,"path":""}})",
       R"({"control":{"cmd":"nvmtofile","respcode":105,"respmsg":"Internal Error","uid":257}})"},
      {R"({"control":{"cmd":"nvmbackup","uid":257,"path":"/media/../etc"}})",
       R"({"control":{"cmd":"nvmbackup","respcode":105,"respmsg":"Internal Error","uid":257}})"},
      {R"({"control":{"cmd":"sdf","uid":257,"val":-1,"data1":5}})",
       R"({"control":{"cmd":"sdf","respcode":105,"respmsg":"Internal Error","uid":257}})"},
      {R"({"control":{"cmd":"sdf","uid":257,"val":40,"data1":16909060,"maxaddr":80}})",
       R"({"control":{"cmd":"sdf","datas":16909060,"respcode":100,"respmsg":"OK","uid":257}})"},
      {R"({"control":{"cmd":"zwfwupdate","uid":0,"checksum":70000}})",
       R"({"control":{"cmd":"zwfwupdate","respcode":101,"respmsg":"Unknown Command","uid":0}})"},
      {R"({"control":{"cmd":"NVM_ext_read_long_buffer","uid":257,"offset":0}})",
       R"({"control":{"cmd":"NVM_ext_read_long_buffer","respcode":1035,"respmsg":"READ_EXTNVM_FAIL","uid":257}})"},
      {R"({"control":{"cmd":"readzwmemory","uid":257,"offset":16}})",
       R"({"control":{"cmd":"readzwmemory","respcode":16,"respmsg":"Unknown","uid":257}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const RunResult r = Call({"com.DravonTech.json.command.command", std::string("string:") + c.request});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Values(r), std::string("string \"") + c.reply + "\"");
  }
}
