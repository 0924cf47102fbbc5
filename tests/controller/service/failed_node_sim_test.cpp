// Failed-node keywords against the simulated module: a node the module reports failed is removed
// (event 1003) and tested as failed; a healthy node stays and is tested as in order. Replacing a
// failed node, node information requests and return route deletion.
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "service_sim_fixture.h"

namespace sdktest {
namespace {

class FailedNodeSim : public ServiceSimTest {
 protected:
  void AddNodes(std::initializer_list<uint8_t> ids) {
    for (uint8_t id : ids) {
      zwsim::Node n;
      n.id = id;
      sim_->addNode(n);
    }
  }
};

TEST_F(FailedNodeSim, RemovesOnlyFailedNodes) {
  for (uint8_t id : {5, 6}) {
    zwsim::Node n;
    n.id = id;
    sim_->addNode(n);
  }
  ASSERT_TRUE(sim_->command("failed 5"));
  RFDongle* m = BringUp();
  ASSERT_TRUE(GetDeviceFromDongle(m, 0x0105));
  ASSERT_TRUE(GetDeviceFromDongle(m, 0x0106));

  EXPECT_EQ(Code(R"({"control":{"cmd":"isfailnode","uid":261}})"), 100);
  EXPECT_EQ(Code(R"({"control":{"cmd":"isfailnode","uid":262}})"), 105);
  EXPECT_EQ(Code(R"({"control":{"cmd":"removefailnode","uid":261}})"), 100);
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0105));
  {
    std::lock_guard<std::mutex> g(m->eventLock);
    ASSERT_FALSE(m->events.empty());
    EXPECT_EQ(m->events.back()->eventCode, 1003);
    EXPECT_EQ(m->events.back()->gid, 0x0105);
  }
  // A healthy node: the module refuses twice, the device stays.
  EXPECT_EQ(Code(R"({"control":{"cmd":"exclude","uid":262}})"), 105);
  EXPECT_TRUE(GetDeviceFromDongle(m, 0x0106));
}

// "include" with a node id replaces that failed node: the new device keeps the id and is interviewed
// (1001); with nothing to take its place the module's failure reaches the bus as 105, and a node
// in order is refused at once.
TEST_F(FailedNodeSim, ReplacesAFailedNode) {
  AddNodes({5, 6, 7});
  ASSERT_TRUE(sim_->command("failed 5"));
  ASSERT_TRUE(sim_->command("failed 7"));
  RFDongle* m = BringUp();
  ASSERT_NE(GetBaseChannel(GetDeviceFromDongle(m, 0x0105))->genericClass, 0x20);

  ASSERT_TRUE(sim_->command("pending 9 listening sensor"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":261}})"), 100);
  ASSERT_TRUE(sim_->waitFor([&] { return Sent(0x63).size() == 1; }));
  EXPECT_EQ(Sent(0x63)[0][4], 5);
  ASSERT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_FOUND_DEVICE, 0x0105); }));
  EXPECT_TRUE(RunUntil(m, [&] {
    ChInfoPtr base = GetBaseChannel(GetDeviceFromDongle(m, 0x0105));
    return base && base->genericClass == 0x20;
  }));
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0109));
  EXPECT_FALSE(HasEvent(m, EVENT_INTERNAL_ERROR, 0x0105));

  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":263}})"), 100);  // nothing pending
  EXPECT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_INTERNAL_ERROR, 0x0107); }));
  EXPECT_FALSE(HasEvent(m, EVENT_FOUND_DEVICE, 0x0107));
  EXPECT_TRUE(sim_->waitFor([&] { return !IsDongleRFBusy(m); }));

  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":262}})"), 100);  // in order: the module refuses
  EXPECT_TRUE(RunUntil(m, [&] { return HasEvent(m, EVENT_INTERNAL_ERROR, 0x0106); }));
  EXPECT_EQ(Code(R"({"control":{"cmd":"include","uid":268}})"), 102);  // no such device
  EXPECT_TRUE(sim_->waitFor([&] { return Sent(0x63).size() == 3; }));
}

// "zreqnif" asks the node for its information; the gateway itself, an unknown node and node 0 are
// refused without a frame.
TEST_F(FailedNodeSim, RequestsNodeInformation) {
  AddNodes({5});
  RFDongle* m = BringUp();
  // Known as listening once its protocol information is in: then the request goes out at once.
  ASSERT_TRUE(RunUntil(m, [&] { return IsDeviceSendCmdInstantly(0x0105) == 1; }));
  const size_t before = Sent(0x60).size();
  EXPECT_EQ(Code(R"({"control":{"cmd":"zreqnif","uid":261}})"), 100);
  auto sent = Sent(0x60);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back()[4], 5);
  for (const char* req : {R"({"control":{"cmd":"zreqnif","uid":257}})", R"({"control":{"cmd":"zreqnif","uid":262}})",
                          R"({"control":{"cmd":"zreqnif","uid":256}})"})
    EXPECT_EQ(Code(req), 102) << req;
  EXPECT_EQ(Sent(0x60).size(), before + 1);
}

// "delete_return_route" answers the send's raw result: 1 when the module is done, 16 when it fails.
TEST_F(FailedNodeSim, DeleteReturnRoutePassesTheRawResult) {
  AddNodes({5});
  BringUp();
  EXPECT_EQ(Code(R"({"control":{"cmd":"delete_return_route","uid":261}})"), 1);
  auto sent = Sent(0x47);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][4], 5);
  ASSERT_TRUE(sim_->command("route fail"));
  EXPECT_EQ(Code(R"({"control":{"cmd":"delete_return_route","uid":261}})"), 16);
  EXPECT_EQ(Sent(0x47).size(), 2u);
}

}  // namespace
}  // namespace sdktest
