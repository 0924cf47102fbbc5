// Network-management keywords without a module answer: their guards, the events they queue, the
// requests they queue, and what they leave in the registry when the module stays silent.
#include <algorithm>
#include <cstring>
#include <string>

#include "controller.h"
#include "link/serial_api.h"
#include "model_fixture.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

class NetworkCommands : public ModelTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
  }
  // The reply's respcode; sends that wait for the silent module time out on the manual clock.
  json_int_t Code(const std::string& members) {
    JsonPtr r = RunAdvancing([&] { return Ask(R"({"control":{)" + members + "}}"); });
    return Int(json_object_get(r.get(), "control"), "respcode");
  }
  std::vector<std::pair<uint16_t, uint16_t>> TakeEvents() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& e : m_->events) out.emplace_back(e->eventCode, e->gid);
    m_->events.clear();
    return out;
  }
  // The function ids of the requests queued since the last call.
  std::vector<uint8_t> TakeFuncIds() {
    std::vector<uint8_t> out;
    for (const auto& p : TakeQueued()) out.push_back(p->frame.size() > 3 ? p->frame[3] : 0);
    return out;
  }
  using Events = std::vector<std::pair<uint16_t, uint16_t>>;
};

TEST_F(NetworkCommands, InclusionAndExclusion) {
  m_->isrealprimary = 1;
  EXPECT_EQ(Code(R"("cmd":"include","uid":256)"), 100);
  EXPECT_EQ(TakeEvents(), (Events{{1000, 0}}));
  EXPECT_EQ(TakeFuncIds(), std::vector<uint8_t>{FUNC_ID_ZW_ADD_NODE_TO_NETWORK});
  EXPECT_EQ(ctl().inclusion.inandexclude_count, 1);
  EXPECT_EQ(m_->isnetworkchanging, 1);
  EXPECT_EQ(ctl().m0.gSystemLedAround, 8);  // the around LED the stop of the change resets

  m_->rfBusy = 1;
  EXPECT_EQ(Code(R"("cmd":"include","uid":256)"), 104);
  EXPECT_EQ(TakeEvents(), (Events{{1000, 0}}));
  EXPECT_EQ(TakeFuncIds(), std::vector<uint8_t>{});
  m_->rfBusy = 0;

  m_->issecondary = 1;
  EXPECT_EQ(Code(R"("cmd":"exclude","uid":256)"), 105);
  m_->issuc = 1;
  EXPECT_EQ(Code(R"("cmd":"exclude","uid":256)"), 100);
  EXPECT_EQ(TakeFuncIds(), std::vector<uint8_t>{FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK});
  EXPECT_EQ(ctl().m0.gSystemLedAround, 4);
  TakeEvents();

  EXPECT_EQ(Code(R"("cmd":"abort","uid":256)"), 100);
  EXPECT_EQ(ctl().inclusion.inandexclude_count, 0);
  EXPECT_EQ(m_->isnetworkchanging, 0);
  EXPECT_EQ(TakeFuncIds(), std::vector<uint8_t>{FUNC_ID_ZW_ADD_NODE_TO_NETWORK});
  EXPECT_EQ(Code(R"("cmd":"abort","uid":1792)"), 100);

  // Replace of a node without a record: event 104 first, nothing sent.
  EXPECT_EQ(Code(R"("cmd":"include","uid":261)"), 102);
  EXPECT_EQ(TakeEvents(), (Events{{104, 0}}));
  EXPECT_EQ(Code(R"("cmd":"include","uid":1792)"), 102);
  EXPECT_EQ(TakeFuncIds(), std::vector<uint8_t>{});
}

TEST_F(NetworkCommands, FailedNodesStayWhenTheModuleIsSilent) {
  AddDevice(kGid, true);
  EXPECT_EQ(Code(R"("cmd":"exclude","uid":261)"), 105);
  EXPECT_TRUE(GetDeviceFromDongle(m_, kGid));
  EXPECT_EQ(Code(R"("cmd":"removefailnode","uid":261)"), 105);
  EXPECT_TRUE(GetDeviceFromDongle(m_, kGid));
  EXPECT_EQ(TakeEvents(), (Events{{105, kGid}}));
  EXPECT_EQ(Code(R"("cmd":"isfailnode","uid":261)"), 105);
  EXPECT_EQ(Code(R"("cmd":"isfailnode","uid":1792)"), 102);
  EXPECT_EQ(Code(R"("cmd":"removefailnode","uid":1792)"), 102);
}

TEST_F(NetworkCommands, Guards) {
  AddDevice(kGid, true);
  m_->isrealprimary = 1;
  const struct {
    const char* members;
    json_int_t code;
    std::vector<uint8_t> sent;
  } rows[] = {
      {R"("cmd":"zlearn","uid":256)", 105, {}},  // primary with a node
      {R"("cmd":"zlearn","uid":1792)", 102, {}},
      {R"("cmd":"zsetsuc","uid":256)", 100, {}},  // no SUC to withdraw
      {R"("cmd":"zsetsuc","uid":261)", 102, {}},  // not a static controller
      {R"("cmd":"zsetsuc","uid":1792)", 102, {}},
      {R"("cmd":"zsendnif","uid":257)", 102, {}},  // the gateway's own node
      {R"("cmd":"zsendnif","uid":256)", 102, {}},
      {R"("cmd":"zreqnif","uid":262)", 102, {}},  // no such device
      {R"("cmd":"zsendnif","uid":511)", 105, {FUNC_ID_ZW_SEND_NODE_INFORMATION}},  // broadcast, unanswered
      {R"("cmd":"delete_return_route","uid":261)", 16, {FUNC_ID_ZW_DELETE_RETURN_ROUTE}},
      {R"("cmd":"delete_return_route","uid":1797)", 16, {}},
      {R"("cmd":"zwnosecure","uid":256,"val":1)", 100, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.members);
    EXPECT_EQ(Code(row.members), row.code);
    EXPECT_EQ(TakeFuncIds(), row.sent);
  }
  EXPECT_EQ(m_->isNosecure, 1);
  JsonPtr r = Ask(R"({"control":{"cmd":"zwnosecure","uid":256}})");
  EXPECT_EQ(Int(json_object_get(r.get(), "control"), "val"), 1);
  Ask(R"({"control":{"cmd":"zwnosecure","uid":256,"val":2}})");
  EXPECT_EQ(m_->isNosecure, 0);
  m_->rfBusy = 1;
  EXPECT_EQ(Code(R"("cmd":"znetupdate","uid":256)"), 104);
  EXPECT_EQ(Code(R"("cmd":"zreqnif","uid":261)"), 104);
}

TEST_F(NetworkCommands, ResetHwWithoutLockClearsTheNetwork) {
  // No platform process on the bus: the lock reads as 0.
  AddDevice(kGid, true);
  svc().views.gSwitchAllGid = kGid;
  uint8_t oldKey[16];
  memcpy(oldKey, m_->networkKey, sizeof oldKey);
  EXPECT_EQ(Code(R"("cmd":"resethw","uid":256)"), 100);
  EXPECT_FALSE(GetDeviceFromDongle(m_, kGid));
  EXPECT_EQ(svc().views.gSwitchAllGid, 0);
  EXPECT_NE(memcmp(oldKey, m_->networkKey, sizeof oldKey), 0);
  EXPECT_EQ(TakeEvents(), (Events{{1003, 0}}));
  const auto sent = TakeFuncIds();
  EXPECT_NE(std::find(sent.begin(), sent.end(), FUNC_ID_ZW_SET_DEFAULT), sent.end());
  EXPECT_EQ(Code(R"("cmd":"resethw","uid":1792)"), 102);
}

}  // namespace
}  // namespace sdktest
