// S0 against the independent Z-Wave peer: its node 2 lists Security and takes Binary Switch only
// under S0. The bring-up interview includes it securely (Network Key Set under the inclusion key,
// the node's Verify under the new key), the node's Commands Supported Report fills the secure
// list, and a switch goes out only S0-encapsulated: the bytes the controller wrote to the bridge
// hold no plain Binary Switch Set, the node's state follows and a Get reads it back.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cc/switch_binary.h"
#include "controller.h"
#include "gateway_env.h"
#include "lifecycle.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "peer_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "zwave_peer.h"

using dravon::test::eventually;
using dravon::test::AskSdk;
using dravon::test::Process;
using dravon::test::Slurp;

namespace {

// Whether the host's bytes hold a Send Data (0x13) to `node` whose command starts with `cmd`.
bool SentPlain(const std::string& traffic, uint8_t node, const std::vector<uint8_t>& cmd) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(traffic[i]); };
  for (size_t i = 0; i + 3 + cmd.size() <= traffic.size(); ++i) {
    if (at(i) != 0x13 || at(i + 1) != node) continue;
    bool same = true;
    for (size_t j = 0; j < cmd.size() && same; ++j) same = at(i + 3 + j) == cmd[j];
    if (same) return true;
  }
  return false;
}

class S0Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerState("/dev/ttyACM0");
    mkdir((root_.path() + "/var").c_str(), 0755);
    traffic_ = root_.path() + "/var/host.bin";
    const std::string out = root_.path() + "/var/peer.out";
    ASSERT_TRUE(peer_.start(root_.path() + "/dev/ttyACM0", out, ZWAVE_PEER_S0_NETWORK, traffic_)) << Slurp(out);
  }
  // Threads left running by a test that stopped at a failed check are joined here.
  void TearDown() override {
    StopAllThreads();
    UartControlThreadStop();
  }

  dravon::test::TempRoot root_;
  dravon::test::ZWavePeerLink peer_;
  std::string traffic_;
};

}  // namespace

TEST_F(S0Peer, SecureNodeIsIncludedAndSwitchedOnlyUnderS0) {
  RFDongle* m = GetDongleByIDX(0);
  StartAllThreads();
  ASSERT_EQ(UartControlThreadStart(), 1);
  ChInfoPtr base;
  const bool secured = eventually(
      [&] {
        base = GetBaseChannel(GetDeviceFromDongle(m, 0x0102));
        return base && m->s0IncludeState == 2 && base->secure == 1 &&
               IsZWaveSupportSecurityCommandClass(base.get(), 0x25);
      },
      std::chrono::seconds(40));
  EXPECT_TRUE(secured) << "include state " << int(m->s0IncludeState) << ", secure "
                       << (base ? int(base->secure) : -1);
  ASSERT_TRUE(base);
  EXPECT_EQ(m->s0IncludeNode, 2);

  EXPECT_EQ(SendZWaveSwitchBinarySet(1, 0x0102, 0xFF), 1);
  EXPECT_EQ(SendZWaveSwitchBinaryGet(1, 0x0102), 1);
  EXPECT_TRUE(eventually([&] { return base->basicValue == 0xFF; }, std::chrono::seconds(10)));
  EXPECT_EQ(SendZWaveSwitchBinarySet(1, 0x0102, 0x00), 1);
  EXPECT_EQ(SendZWaveSwitchBinaryGet(1, 0x0102), 1);
  EXPECT_TRUE(eventually([&] { return base->basicValue == 0x00; }, std::chrono::seconds(10)));
  StopAllThreads();
  UartControlThreadStop();

  const std::string traffic = Slurp(traffic_);
  EXPECT_FALSE(SentPlain(traffic, 2, {0x25, 0x01}));
  EXPECT_FALSE(SentPlain(traffic, 2, {0x25, 0x02}));
  EXPECT_TRUE(SentPlain(traffic, 2, {0x98, 0x81}));  // the encapsulations went out
  DestoryAllRFDongle();
}

// The daemon on a private bus: "getdevice" shows node 2's base channel secure, "switch" turns it on
// and reads it back, and only S0 encapsulations of the switch went to the node.
TEST_F(S0Peer, DaemonSwitchesTheSecureNodeOverTheBus) {
  dravon::test::TestBus bus(root_.path());
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  const std::string getdevice = R"({"control":{"cmd":"getdevice","uid":258}})";
  // Secure, and typed as a wall switch: the interview is over.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string dev = AskSdk(getdevice);
        return dev.find(R"("security":1)") != std::string::npos && dev.find(R"("functype":22)") != std::string::npos;
      },
      std::chrono::seconds(40)))
      << AskSdk(getdevice);
  EXPECT_EQ(AskSdk(R"({"control":{"cmd":"switch","uid":258,"chid":0,"val":255}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
  EXPECT_EQ(AskSdk(R"({"control":{"cmd":"switch","uid":258,"chid":0}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258,"val":255}})");
  sdk.stop();
  const std::string traffic = Slurp(traffic_);
  EXPECT_FALSE(SentPlain(traffic, 2, {0x25, 0x01}));
  EXPECT_FALSE(SentPlain(traffic, 2, {0x20, 0x01}));
  EXPECT_TRUE(SentPlain(traffic, 2, {0x98, 0x81}));
}
