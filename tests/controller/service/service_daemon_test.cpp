// The dravon-sdk program on a private bus, its Z-Wave module and auxiliary controller simulated on
// a pseudo-terminal at the system port: its version signal at start, JSON commands over the bus and
// through the web module's sdk.cgi, and the LEDs that netstatus and control.LED drive on the
// auxiliary controller.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bus_watch.h"
#include "gateway_env.h"
#include "process.h"
#include "web_server.h"
#include "zwave_sim.h"

using dravon::test::eventually;
using dravon::test::Process;
using sdktest::FirstStringIs;
using sdktest::SignalWatch;

namespace {

class SdkDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((env_.root().path() + "/mnt").c_str(), 0755);
    sim_ = std::make_unique<zwsim::Simulator>(env_.root().path() + "/dev/ttyS0");
    sim_->addNode(zwsim::Node{2});
    sim_->start();
    watch_ = std::make_unique<SignalWatch>();
    sdk_ = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyS0", "-s", "/mnt/DravonData"});
    ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.sdk"));
  }
  void TearDown() override {
    sdk_.stop();
    sim_->stop();
  }

  // dbus-send's printed reply values of one call to the daemon.
  static std::string Call(const std::vector<std::string>& method_and_args) {
    std::vector<std::string> argv = {"dbus-send", "--system", "--print-reply=literal", "--reply-timeout=5000",
                                     "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk"};
    argv.insert(argv.end(), method_and_args.begin(), method_and_args.end());
    std::string out = dravon::test::run(argv).out;
    out.erase(0, out.find_first_not_of(" \n"));
    out.erase(out.find_last_not_of(" \n") + 1);
    return out;
  }

  // True once the newest frame for LED `led` that the auxiliary controller got sets `value`.
  bool LedFrameSeen(uint8_t led, uint8_t value) {
    return sim_->waitFor([&] {
      const auto frames = sim_->received();
      for (auto f = frames.rbegin(); f != frames.rend(); ++f)
        if (f->size() >= 5 && (*f)[0] == 0xA5 && (*f)[2] == led) return (*f)[3] == value * 2;
      return false;
    });
  }

  dravon::test::GatewayEnv env_;
  std::unique_ptr<zwsim::Simulator> sim_;
  std::unique_ptr<SignalWatch> watch_;
  Process sdk_;
};

TEST_F(SdkDaemon, AnnouncesItsVersionAndAnswersOverTheBus) {
  dravon::dbus::Message fw = watch_->WaitFor("fwVersion");
  ASSERT_TRUE(fw);
  EXPECT_TRUE(FirstStringIs(fw.get(), "1.90"));
  EXPECT_EQ(Call({"com.DravonTech.firmware.version", "string:dravon-sdk"}), "1.90");
  EXPECT_EQ(Call({"com.DravonTech.json.command.command", R"(string:{"control":{"uid":0}})"}),
            R"({"control":{"respcode":101,"respmsg":"Unknown Command","uid":0}})");
}

TEST_F(SdkDaemon, NetstatusAndLedCommandsReachTheAuxiliaryController) {
  // The system port is attached once the daemon asks the auxiliary controller for its version.
  ASSERT_TRUE(sim_->waitFor(
      [&] {
        for (const auto& f : sim_->received())
          if (f.size() > 2 && f[0] == 0xA1 && f[2] == 0xC3) return true;
        return false;
      },
      std::chrono::seconds(20)));
  const struct {
    uint32_t control;
    uint8_t logo;
  } steps[] = {{1, 16}, {2, 2}, {3, 16}, {0, 1}};
  for (const auto& s : steps) {
    EXPECT_EQ(Call({"com.DravonTech.netstatus.command", "uint32:" + std::to_string(s.control)}), "int32 1");
    EXPECT_TRUE(LedFrameSeen(0x10, s.logo)) << "after " << s.control;
  }
  EXPECT_EQ(Call({"com.DravonTech.control.LED.command", "string:AROUND", "uint32:7"}), "int32 1");
  EXPECT_TRUE(LedFrameSeen(0x11, 7));
}

TEST_F(SdkDaemon, SwitchesASimulatedNodeAndListsIt) {
  const std::string getdevice = R"(string:{"control":{"cmd":"getdevice","uid":258}})";
  // The bring-up records node 2, the interview types it as a listening binary switch.
  ASSERT_TRUE(eventually([&] { return Call({"com.DravonTech.json.command.command", getdevice}).find(R"("functype":23)") !=
                                      std::string::npos; },
                         std::chrono::seconds(20)))
      << Call({"com.DravonTech.json.command.command", getdevice});
  EXPECT_EQ(Call({"com.DravonTech.json.command.command",
                  R"(string:{"control":{"cmd":"switch","uid":258,"chid":0,"val":255}})"}),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
  EXPECT_TRUE(sim_->waitFor([&] {
    for (const auto& f : sim_->received())
      if (f.size() > 8 && f[3] == 0x13 && f[4] == 2 && f[6] == 0x25 && f[7] == 0x01 && f[8] == 0xFF) return true;
    return false;
  })) << "Binary Switch Set 255 to node 2";
  EXPECT_EQ(Call({"com.DravonTech.json.command.command", R"(string:{"control":{"cmd":"switch","uid":258,"chid":0}})"}),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258,"val":255}})");

  // The same request through the web module's sdk.cgi, as the phone app sends it.
  if (!dravon::test::kApacheLoadsOurModule) return;
  dravon::test::WebServer web(env_.root().path());
  const auto reply = dravon::test::curl(
      {"-G", "--data-urlencode", R"(json={"control":{"cmd":"switch","uid":258,"chid":0,"val":0}})",
       web.url("/sdk.cgi")});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
  EXPECT_EQ(Call({"com.DravonTech.json.command.command", R"(string:{"control":{"cmd":"switch","uid":258,"chid":0}})"}),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258,"val":0}})");
  // A node the module does not know is no device.
  EXPECT_EQ(Call({"com.DravonTech.json.command.command",
                  R"(string:{"control":{"cmd":"switch","uid":300,"chid":0,"val":255}})"}),
            R"({"control":{"cmd":"switch","respcode":102,"respmsg":"Invalid UID","uid":300}})");
}

}  // namespace
