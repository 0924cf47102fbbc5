// "resethw" through the dravon-sdk program on a private bus, its module simulated on the system
// port: with NVRAM "enablelock" 1 in the platform stand-in nothing changes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bus_watch.h"
#include "gateway_env.h"
#include "process.h"
#include "zwave_sim.h"

using dravon::test::Process;

namespace {

class ResetHwOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((env_.root().path() + "/mnt").c_str(), 0755);
    sim_ = std::make_unique<zwsim::Simulator>(env_.root().path() + "/dev/ttyS0");
    zwsim::Node n;
    n.id = 2;
    sim_->addNode(n);
    sim_->start();
    watch_ = std::make_unique<sdktest::SignalWatch>();
    sdk_ = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyS0", "-s", "/mnt/DravonData"});
    ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.sdk"));
  }
  void TearDown() override {
    sdk_.stop();
    sim_->stop();
  }
  static std::string Json(const std::string& request) {
    return dravon::test::run({"dbus-send", "--system", "--print-reply=literal", "--reply-timeout=60000",
                              "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk",
                              "com.DravonTech.json.command.command", "string:" + request})
        .out;
  }
  void SetNvram(const std::string& key, const std::string& value) {
    dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.platform", "/com/DravonTech/platform",
                              "com.DravonTech.platform.nvram", "set", 5000, key, value);
  }
  bool HasNode2() {
    return Json(R"({"control":{"cmd":"getdevice","uid":258}})").find(R"("uid":258)") != std::string::npos;
  }

  dravon::test::GatewayEnv env_;
  std::unique_ptr<zwsim::Simulator> sim_;
  std::unique_ptr<sdktest::SignalWatch> watch_;
  Process sdk_;
};

}  // namespace

TEST_F(ResetHwOnTheBus, TheLockKeepsTheNetwork) {
  ASSERT_TRUE(dravon::test::eventually([&] { return HasNode2(); }, std::chrono::seconds(30)));
  SetNvram("enablelock", "1");
  EXPECT_NE(Json(R"({"control":{"cmd":"resethw","uid":256}})").find(R"("respcode":100)"), std::string::npos);
  EXPECT_EQ(sim_->countFunc(0x42), 0u);
  EXPECT_TRUE(HasNode2());
}
