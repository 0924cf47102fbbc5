// The module's start-up queries of the bring-up job against the simulated module: the requests in
// their order, what the answers leave in the module record, and the gateway taking the SUC role
// when the network has none.
#include "model/device_model.h"
#include "sim_fixture.h"

namespace {

using Funcs = std::vector<uint8_t>;

class ModuleSetup : public sdktest::SimModuleTest {
 protected:
  void SetUp() override {
    SimModuleTest::SetUp();
    for (uint8_t id : {2, 3}) {
      zwsim::Node n;
      n.id = id;
      sim_->addNode(n);
    }
    sim_->setHomeId(0xD5A1C3E7);
  }

  // Function ids of the Serial API requests the host sent, after the port's probe.
  Funcs Requests() const {
    Funcs out;
    for (const auto& f : sim_->received())
      if (f.size() > 3 && f[0] == 0x01) out.push_back(f[3]);
    if (!out.empty() && out.front() == 0x15) out.erase(out.begin());  // the serial thread's probe
    return out;
  }
};

TEST_F(ModuleSetup, QueriesTheModuleInOrderAndRecordsItsAnswers) {
  RFDongle* m = BringUp();
  EXPECT_EQ(Requests(), Funcs({0x05, 0x15, 0x20, 0x56, 0x02, 0xBD}));
  EXPECT_EQ(m->homeid, 0xD5A1C3E7u);
  EXPECT_EQ(m->panId, 0xD5A1C3E7u);
  EXPECT_EQ(m->nodeid, 1);
  EXPECT_EQ(m->sucid, 1);
  EXPECT_EQ(m->libver, 1);
  EXPECT_EQ(m->typeLibrary, 1);
  EXPECT_EQ(m->modulever, 5);
  EXPECT_EQ(IsZWaveNodeLearned(m, 2), 1);
  EXPECT_EQ(IsZWaveNodeLearned(m, 4), 0);
  // A bare record for each node of the module's list; none for the module's own node.
  for (uint16_t gid : {0x0102, 0x0103}) {
    DevInfoPtr dev = GetDeviceFromDongle(m, gid);
    ASSERT_TRUE(dev) << gid;
    EXPECT_EQ(dev->battery, 0xFF);
    EXPECT_EQ(GetChannelCount(dev), 1);
  }
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0101));
  EXPECT_TRUE(GetDeviceFromDongle(m, 0x0100));
}

TEST_F(ModuleSetup, TheGatewayBecomesTheSucWhenTheNetworkHasNone) {
  sim_->setSucNodeId(0);
  RFDongle* m = BringUp();
  EXPECT_EQ(Requests(), Funcs({0x05, 0x15, 0x20, 0x56, 0x02, 0xBD, 0x54, 0x05, 0x56}));
  for (const auto& f : sim_->received()) {
    // SET_SUC_NODE_ID: own node 1, state 1, transmit options 1, SIS capability 1.
    if (f.size() > 8 && f[0] == 0x01 && f[3] == 0x54) {
      EXPECT_EQ(Funcs(f.begin() + 4, f.begin() + 8), Funcs({1, 1, 1, 1}));
    }
  }
  EXPECT_EQ(m->sucid, 1);
}

}  // namespace
