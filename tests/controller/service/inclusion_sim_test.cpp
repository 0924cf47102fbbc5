// Inclusion, exclusion, learn mode, the SUC role and network update through the JSON keywords
// against the simulated module: the callbacks it sends drive the device registry and the events.
#include "model/event_codes.h"
#include "service_sim_fixture.h"

namespace sdktest {
namespace {

using InclusionSim = ServiceSimTest;

TEST_F(InclusionSim, IncludeAddsThePendingNodeWithItsEvents) {
  RFDongle* m = BringUp();
  ASSERT_TRUE(sim_->command("pending 7 listening switch"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":256}})"), 100);
  EXPECT_TRUE(HasEvent(m, EVENT_INCLUDE_EXCLUDE, 0));
  ASSERT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_DEVICE_ADDED, 0x0107); }));
  EXPECT_TRUE(HasEvent(m, EVENT_FOUND_DEVICE, 0x0107));
  DevInfoPtr dev = GetDeviceFromDongle(m, 0x0107);
  ASSERT_TRUE(dev);
  ChInfoPtr base = GetBaseChannel(dev);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->genericClass, 0x10);
  // Add any node (high power, network-wide), then the stop after the protocol part.
  auto adds = Sent(0x4A);
  ASSERT_GE(adds.size(), 2u);
  EXPECT_EQ(adds.front()[4], 0xC1);
  EXPECT_EQ(adds[1][4], 0x05);
  EXPECT_EQ(m->isnetworkchanging, 0);
  // The interview reached the new node.
  EXPECT_TRUE(sim_->waitFor([&] {
    for (auto& f : Sent(0x13))
      if (f[4] == 7 && f[6] == 0x72 && f[7] == 0x04) return true;
    return false;
  }));
}

TEST_F(InclusionSim, FailedInclusionAddsNothing) {
  RFDongle* m = BringUp();
  ASSERT_TRUE(sim_->command("pending 8"));
  ASSERT_TRUE(sim_->command("add-fail"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":256}})"), 100);
  ASSERT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_INTERNAL_ERROR, 0x0100); }));
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0108));
  EXPECT_FALSE(HasEvent(m, EVENT_FOUND_DEVICE, 0x0108));
  EXPECT_EQ(m->isnetworkchanging, 0);
}

TEST_F(InclusionSim, ExcludeRemovesTheLeavingNode) {
  for (uint8_t id : {5, 6}) {
    zwsim::Node n;
    n.id = id;
    sim_->addNode(n);
  }
  RFDongle* m = BringUp();
  ASSERT_TRUE(GetDeviceFromDongle(m, 0x0105));
  ASSERT_TRUE(sim_->command("leaving 5"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"exclude","uid":256}})"), 100);
  ASSERT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_DEVICE_REMOVED, 0x0105); }));
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0105));
  EXPECT_TRUE(GetDeviceFromDongle(m, 0x0106));
  EXPECT_FALSE(sim_->hasNode(5));
  auto removes = Sent(0x4B);
  ASSERT_FALSE(removes.empty());
  EXPECT_EQ(removes.front()[4], 0x01);
}

TEST_F(InclusionSim, AbortStopsInclusionWithoutANode) {
  RFDongle* m = BringUp();
  const int devices = GetTotalDeviceCount(m);
  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":256}})"), 100);
  EXPECT_EQ(m->isnetworkchanging, 1);
  EXPECT_EQ(Code(R"({"control":{"cmd":"abort","uid":256}})"), 100);
  EXPECT_EQ(m->isnetworkchanging, 0);
  EXPECT_TRUE(sim_->waitFor([&] {
    auto adds = Sent(0x4A);
    return adds.size() >= 2 && adds.back()[4] == 0x05;
  }));
  EXPECT_EQ(GetTotalDeviceCount(m), devices);
}

TEST_F(InclusionSim, LearnModeEndsAsTheModuleSays) {
  RFDongle* m = BringUp();
  ASSERT_TRUE(sim_->command("learn fail"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"zlearn","uid":256}})"), 100);
  ASSERT_TRUE(sim_->waitFor([&] { return m->learnnodestatus == 7; }));
  // The status is set after the event: a reader seeing it finds the event too.
  EXPECT_TRUE(HasEvent(m, EVENT_INTERNAL_ERROR, 0));
  EXPECT_EQ(m->isnetworkchanging, 0);
  // Learn mode without an answer stays on until "abort" stops it.
  ASSERT_TRUE(sim_->command("learn none"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"zlearn","uid":256}})"), 100);
  ASSERT_TRUE(sim_->waitFor([&] { return m->learnnodestatus == 1; }));
  EXPECT_EQ(Code(R"({"control":{"cmd":"abort","uid":256}})"), 100);
  EXPECT_TRUE(sim_->waitFor([&] {
    auto learns = Sent(0x50);
    return !learns.empty() && learns.back()[4] == 0x00;
  }));
}

TEST_F(InclusionSim, SetSucAndNetworkUpdate) {
  RFDongle* m = BringUp();
  // The gateway's own node becomes SUC, then "zsetsuc" on the module gives the role up.
  EXPECT_EQ(Code(R"({"control":{"cmd":"zsetsuc","uid":257}})"), 100);
  auto sets = Sent(0x54);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back()[4], 1);
  EXPECT_EQ(sets.back()[5], 1);
  ASSERT_TRUE(sim_->waitFor([&] { return m->sucid == 1; }));
  EXPECT_EQ(Code(R"({"control":{"cmd":"zsetsuc","uid":256}})"), 100);
  sets = Sent(0x54);
  EXPECT_EQ(sets.back()[5], 0);
  EXPECT_TRUE(sim_->waitFor([&] { return m->sucid == 0; }));

  EXPECT_EQ(Code(R"({"control":{"cmd":"znetupdate","uid":256}})"), 100);
  EXPECT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_NETWORK_UPDATED, 0x0100); }));
  // An update the module ends with a failure frees the radio, sends 105 and reports no update.
  ASSERT_TRUE(sim_->command("netupdate 1"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"znetupdate","uid":256}})"), 100);
  EXPECT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_INTERNAL_ERROR, 0x0100); }));
  EXPECT_EQ(m->networkUpdateStatus, 1);
  EXPECT_TRUE(sim_->waitFor([&] { return !IsDongleRFBusy(m); }));
  std::lock_guard<std::mutex> g(m->eventLock);
  EXPECT_EQ(std::count_if(m->events.begin(), m->events.end(),
                          [](const auto& e) { return e->eventCode == EVENT_NETWORK_UPDATED; }),
            1);
}

TEST_F(InclusionSim, NodeInformationToAllButTheGatewayItself) {
  BringUp();
  EXPECT_EQ(Code(R"({"control":{"cmd":"zsendnif","uid":511}})"), 100);
  auto sent = Sent(0x12);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][4], 0xFF);
  EXPECT_EQ(Code(R"({"control":{"cmd":"zsendnif","uid":257}})"), 102);  // the gateway itself
  EXPECT_EQ(Sent(0x12).size(), 1u);
}

}  // namespace
}  // namespace sdktest
