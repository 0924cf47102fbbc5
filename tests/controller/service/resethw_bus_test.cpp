// The network, report and record keywords through the dravon-sdk program on a private bus, asked by
// dbus-send, its module simulated on the system port: a table of answers, and "resethw" with NVRAM
// "enablelock" 1 in the platform stand-in changing nothing.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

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
  // Node 2 in the device list (the answer's control object echoes the uid either way).
  bool HasNode2() {
    const std::string answer = Json(R"({"control":{"cmd":"getdevice","uid":258}})");
    const size_t list = answer.find(R"("device":[)");
    return list != std::string::npos && answer.find(R"("uid":258)", list) != std::string::npos;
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

// One row per keyword family, in order (a row may depend on the one before): the answer holds every
// part given.
TEST_F(ResetHwOnTheBus, KeywordsAnswerOverTheBus) {
  ASSERT_TRUE(dravon::test::eventually([&] { return HasNode2(); }, std::chrono::seconds(30)));
  const struct {
    const char* request;
    std::vector<const char*> parts;
  } rows[] = {
      {R"({"control":{"cmd":"getZWID","uid":0}})", {R"("iface":[1])", R"("respcode":100)"}},
      {R"({"control":{"cmd":"getZWID","uid":512}})", {R"("iface":[])"}},
      {R"({"control":{"cmd":"getinterface","uid":256}})", {R"("protocol":1)", R"("uid":256)", R"("respcode":100)"}},
      {R"({"control":{"cmd":"isfailnode","uid":258}})", {R"("respcode":105)"}},
      {R"({"control":{"cmd":"zsendnif","uid":257}})", {R"("respcode":102)"}},
      {R"({"control":{"cmd":"zlearn","uid":256}})", {R"("respcode":105)"}},
      {R"({"control":{"cmd":"delete_return_route","uid":258}})", {R"("respcode":1,)"}},
      {R"({"control":{"cmd":"zwnosecure","uid":256,"val":1}})", {R"("respcode":100)"}},
      {R"({"control":{"cmd":"zwnosecure","uid":256}})", {R"("val":1)"}},
      {R"({"control":{"cmd":"setmap","uid":258,"map":"hall"}})", {R"("respcode":100)"}},
      {R"({"control":{"cmd":"getdevice","uid":258}})", {R"("map":"hall")"}},
      {R"({"control":{"cmd":"setmap","uid":300,"map":"hall"}})", {R"("respcode":102)"}},
      {R"({"control":{"cmd":"setmap","uid":258,"map":5}})", {R"("respcode":101)"}},
      {R"({"control":{"cmd":"sunrise_trig_time_set","uid":508,"chid":9,"val":60}})", {R"("respcode":100)"}},
      {R"({"control":{"cmd":"sunrise_time_set","uid":508,"val":21600}})", {R"("respcode":100)"}},
      {R"({"control":{"cmd":"sunrise_time_get","uid":508}})", {R"("datas":21600)"}},
      {R"({"control":{"cmd":"sysdatetime","uid":0,"val":"20230229123000"}})", {R"("respcode":100)"}},
      {R"({"control":{"cmd":"getevent","uid":256}})", {R"("event":[)", R"("respcode":100)"}},
  };
  for (const auto& row : rows) {
    const std::string answer = Json(row.request);
    for (const char* part : row.parts) EXPECT_NE(answer.find(part), std::string::npos) << row.request << "\n" << answer;
  }
  // The invalid date set no clock.
  std::ifstream board(env_.root().path() + "/var/log/board.log");
  std::stringstream text;
  text << board.rdbuf();
  EXPECT_EQ(text.str().find("settime"), std::string::npos) << text.str();
}
