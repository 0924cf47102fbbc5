// Failed-node keywords against the simulated module: a node the module reports failed is removed
// (event 1003) and tested as failed; a healthy node stays and is tested as in order.
#include "json_api.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "sim_fixture.h"

namespace sdktest {
namespace {

class FailedNodeSim : public SimModuleTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    SimModuleTest::SetUp();
  }
  static json_int_t Code(const char* request) {
    auto text = SDKJsonHandlerForStrOnly(request);
    JsonPtr r(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
    return json_integer_value(json_object_get(json_object_get(r.get(), "control"), "respcode"));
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

}  // namespace
}  // namespace sdktest
