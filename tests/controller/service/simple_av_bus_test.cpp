// The keys of the gateway's remote through the dravon-sdk program on a private bus, its module
// simulated on the system port: arm and disarm reach a stand-in of the automation daemon as
// "setHomeScene" 1 and 0, the platform stand-in holds the reload mark "jsonsetall_number", the
// events go out in order (1010 then 4401; 1009 then 4402), and disarm silences the sirens with the
// auxiliary controller's sound style 0.
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "bus_watch.h"
#include "gateway_env.h"
#include "process.h"
#include "zwave_sim.h"

using dravon::test::eventually;
using dravon::test::Process;

namespace {

constexpr uint8_t kRemote = 2;
constexpr uint16_t kRemoteGid = 0x0102;

// The automation daemon's switch interface: records each "setHomeScene" value and answers 0.
class AutomationStandIn {
 public:
  AutomationStandIn() : svc_({"com.dravon-tech.www.app", {}, "test", nullptr}) {
    svc_.on_method("com.DravonTech.switch.app", "setHomeScene", [this](dravon::dbus::Request& req) {
      int32_t value = -1;
      if (!req.args(value)) return false;
      {
        std::lock_guard<std::mutex> g(lock_);
        values_.push_back(value);
      }
      return req.reply(int32_t{0});
    });
  }
  bool start() { return svc_.start(); }
  std::vector<int32_t> values() {
    std::lock_guard<std::mutex> g(lock_);
    return values_;
  }

 private:
  dravon::dbus::Service svc_;
  std::mutex lock_;
  std::vector<int32_t> values_;
};

class SimpleAvOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((env_.root().path() + "/mnt").c_str(), 0755);
    ASSERT_TRUE(app_.start());
    sim_ = std::make_unique<zwsim::Simulator>(env_.root().path() + "/dev/ttyS0");
    zwsim::Node remote;
    remote.id = kRemote;
    remote.generic = 0x18;  // remote control
    remote.classes = {0x94, 0x72, 0x86};
    remote.manufacturer = 0x013C;
    remote.productType = 0x0008;
    remote.productId = 0x001D;
    sim_->addNode(remote);
    sim_->start();
    watch_ = std::make_unique<sdktest::SignalWatch>();
    sdk_ = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyS0", "-s", "/mnt/DravonData"});
    ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.sdk"));
  }
  void TearDown() override {
    sdk_.stop();
    sim_->stop();
  }

  // A key pressed once on the remote (sequence number, key attributes 0, item 0, the command).
  void Press(uint16_t command) {
    sim_->sendAppCommand(kRemote, {0x94, 0x01, ++seq_, 0x00, 0x00, 0x00, static_cast<uint8_t>(command >> 8),
                                   static_cast<uint8_t>(command)});
  }
  // The event codes of the next `n` "triggerAPP" signals for the remote.
  std::vector<uint16_t> Events(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<uint16_t> codes;
    while (codes.size() < n) {
      dravon::dbus::Message m = watch_->WaitFor(
          "triggerAPP",
          [](DBusMessage* msg) {
            uint16_t code = 0, gid = 0;
            return dravon::dbus::read_args(msg, code, gid) && gid == kRemoteGid;
          },
          timeout);
      if (!m) break;
      uint16_t code = 0, gid = 0;
      dravon::dbus::read_args(m.get(), code, gid);
      codes.push_back(code);
    }
    return codes;
  }
  std::string Nvram(const std::string& key) {
    dravon::dbus::Message reply =
        dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.platform", "/com/DravonTech/platform",
                                  "com.DravonTech.platform.nvram", "get", 5000, key);
    std::string value;
    if (!reply || !dravon::dbus::read_args(reply.get(), value)) return "";
    return value;
  }

  dravon::test::GatewayEnv env_;
  AutomationStandIn app_;
  std::unique_ptr<zwsim::Simulator> sim_;
  std::unique_ptr<sdktest::SignalWatch> watch_;
  Process sdk_;
  uint8_t seq_ = 0;
};

}  // namespace

TEST_F(SimpleAvOnTheBus, ArmAndDisarmReachTheAutomationDaemonAndThePlatform) {
  // The interview ends with "Device added" and makes the node the remote (its product code from the
  // manufacturer data).
  ASSERT_EQ(Events(1, std::chrono::seconds(30)), std::vector<uint16_t>{1002});
  EXPECT_NE(dravon::test::run({"dbus-send", "--system", "--print-reply=literal", "--reply-timeout=5000",
                               "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk",
                               "com.DravonTech.json.command.command",
                               R"(string:{"control":{"cmd":"getdevice","uid":258}})"})
                .out.find(R"("code":"0101081D")"),
            std::string::npos);

  Press(0x0003);
  EXPECT_EQ(Events(2), (std::vector<uint16_t>{1010, 4401}));
  ASSERT_TRUE(eventually([&] { return app_.values() == std::vector<int32_t>{1}; }));
  std::string armed;
  ASSERT_TRUE(eventually([&] { return !(armed = Nvram("jsonsetall_number")).empty(); }));
  EXPECT_GT(std::stoll(armed), 1600000000LL);

  Press(0x0004);
  EXPECT_EQ(Events(2), (std::vector<uint16_t>{1009, 4402}));
  EXPECT_TRUE(eventually([&] { return app_.values() == std::vector<int32_t>{1, 0}; }));
  // All-off before the disarm: sound style 0 on the auxiliary controller.
  EXPECT_TRUE(sim_->waitFor([&] {
    for (const auto& f : sim_->received())
      if (f.size() >= 5 && f[0] == 0xA5 && f[2] == 0x1A && f[3] == 0) return true;
    return false;
  }));
}
