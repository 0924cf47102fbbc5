// Inclusion and learn mode through the dravon-sdk program on a private bus against the independent
// Z-Wave peer: "include" makes the peer's pending node join (ADD_NODE_TO_NETWORK any node, high
// power, network-wide, then the stop), events 1000, 1001 and 1002 go out as "triggerAPP" and the
// node, which lists Security, appears in "getdevice" as secure. "zlearn" is refused on a network
// with nodes; on an empty one learn mode starts and "abort" stops it.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller.h"
#include "gateway_env.h"
#include "peer_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "zwave_peer.h"

using dravon::test::eventually;
using dravon::test::AskSdk;
using dravon::test::Process;
using dravon::test::Slurp;

namespace {

// Where the host's bytes hold a request (0x00) of function `func` whose first parameter is `first`,
// from `from` on; npos when none.
size_t FindRequest(const std::string& traffic, uint8_t func, uint8_t first, size_t from = 0) {
  const std::string needle{'\x00', static_cast<char>(func), static_cast<char>(first)};
  return traffic.find(needle, from);
}

class PeerNetworkChange : public ::testing::Test {
 protected:
  // The peer with `network`, then the bus, a monitor of "triggerAPP" and the daemon on its port.
  void Start(const std::string& network) {
    mkdir((root_.path() + "/var").c_str(), 0755);
    traffic_ = root_.path() + "/var/host.bin";
    const std::string out = root_.path() + "/var/peer.out";
    ASSERT_TRUE(peer_.start(root_.path() + "/dev/ttyACM0", out, network, traffic_)) << Slurp(out);
    bus_ = std::make_unique<dravon::test::TestBus>(root_.path());
    monitored_ = root_.path() + "/var/monitor.out";
    monitor_ = dravon::test::MonitorTriggers(monitored_);
    sdk_ = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  }
  void TearDown() override {
    sdk_.stop();
    monitor_.stop();
  }
  static std::string Ask(const std::string& request) { return AskSdk(request, std::chrono::seconds(30)); }
  // Asks `request` again while the answer is "RF Busy" (any frame in flight makes the radio busy).
  static std::string AskWhenRadioFree(const std::string& request) {
    std::string answer;
    eventually(
        [&] {
          answer = Ask(request);
          return !Has(answer, R"("respcode":104)");
        },
        std::chrono::seconds(30));
    return answer;
  }
  // The module is listed once its port is open, and reads its home id after a short idle moment of
  // the bring-up.
  static bool ModuleUp() {
    return eventually(
        [&] {
          const std::string iface = Ask(R"({"control":{"cmd":"getinterface","uid":256}})");
          return Has(iface, R"("uid":256,"version")") && !Has(iface, R"("panid":"00000000")");
        },
        std::chrono::seconds(40));
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  bool Signalled(int code, int uid) const {
    return Has(Slurp(monitored_), "uint16 " + std::to_string(code) + "\n   uint16 " + std::to_string(uid) + "\n");
  }

  dravon::test::TempRoot root_;
  dravon::test::ZWavePeerLink peer_;
  std::unique_ptr<dravon::test::TestBus> bus_;
  Process monitor_, sdk_;
  std::string traffic_, monitored_;
};

}  // namespace

TEST_F(PeerNetworkChange, IncludeAddsThePendingSecureNode) {
  Start(ZWAVE_PEER_INCLUDE_NETWORK);
  ASSERT_TRUE(eventually([&] { return Has(Ask(R"({"control":{"cmd":"getdevice","uid":258}})"), R"("uid":258)"); },
                         std::chrono::seconds(40)));
  // Node 2's interview holds the radio for a while after the module's bring-up.
  ASSERT_TRUE(ModuleUp());
  const std::string included = AskWhenRadioFree(R"({"control":{"cmd":"include","uid":256}})");
  EXPECT_TRUE(Has(included, R"("respcode":100)")) << included;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string dev = Ask(R"({"control":{"cmd":"getdevice","uid":262}})");
        return Has(dev, R"("uid":262)") && Has(dev, R"("security":1)");
      },
      std::chrono::seconds(60)))
      << Ask(R"({"control":{"cmd":"getdevice","uid":262}})");
  EXPECT_TRUE(eventually([&] { return Signalled(1000, 0) && Signalled(1001, 262) && Signalled(1002, 262); }))
      << Slurp(monitored_);
  const std::string traffic = Slurp(traffic_);
  const size_t add = FindRequest(traffic, 0x4A, 0xC1);
  ASSERT_NE(add, std::string::npos);
  EXPECT_NE(FindRequest(traffic, 0x4A, 0x05, add), std::string::npos);
  // Learn mode is refused while the gateway has nodes (asked again while the new node's interview
  // keeps the radio busy).
  const std::string learn = AskWhenRadioFree(R"({"control":{"cmd":"zlearn","uid":256}})");
  EXPECT_TRUE(Has(learn, R"("respcode":105)")) << learn;
  EXPECT_EQ(FindRequest(Slurp(traffic_), 0x50, 0x01), std::string::npos);
}

TEST_F(PeerNetworkChange, LearnModeOnAnEmptyNetworkStartsAndAbortStopsIt) {
  const std::string network = root_.path() + "/empty_network.cjs";
  std::ofstream(network) << "module.exports.default = { nodes: [] };\n";
  Start(network);
  ASSERT_TRUE(ModuleUp());
  // The bring-up queries the module first; learn mode waits for a free radio.
  const std::string learn = AskWhenRadioFree(R"({"control":{"cmd":"zlearn","uid":256}})");
  EXPECT_TRUE(Has(learn, R"("respcode":100)")) << learn;
  EXPECT_TRUE(eventually([&] { return FindRequest(Slurp(traffic_), 0x50, 0x01) != std::string::npos; }));
  EXPECT_TRUE(Has(Ask(R"({"control":{"cmd":"abort","uid":256}})"), R"("respcode":100)"));
  EXPECT_TRUE(eventually([&] {
    const std::string t = Slurp(traffic_);
    const size_t start = FindRequest(t, 0x50, 0x01);
    return start != std::string::npos && FindRequest(t, 0x50, 0x00, start) != std::string::npos;
  })) << "no learn-mode stop after the start";
}
