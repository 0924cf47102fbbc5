// The command-class dispatch of a node's application command: the wrappings taken off (multi-
// command, CRC-16, multi-channel with its end point), commands that do not fit dropped, the
// received-command list that ends waits, and the rows that act without a handler family.
#include <tuple>

#include "cc/crc16_encap.h"
#include "controller.h"
#include "core_fixture.h"
#include "jobs/timer.h"
#include "model/device_model.h"

using namespace sdktest;

namespace {

using Received = std::tuple<uint16_t, uint8_t, uint8_t>;

constexpr uint16_t kGid = 0x0105;

Bytes Crc16(Bytes inner, uint16_t flip = 0) {
  Bytes out = {0x56, 0x01};
  out.reserve(inner.size() + 4);
  out.insert(out.end(), inner.begin(), inner.end());
  const uint16_t crc = ZW_CreateCrc16(out.data(), out.size(), nullptr, 0) ^ flip;
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc));
  return out;
}

Bytes Multi(std::initializer_list<Bytes> parts) {
  Bytes out = {0x8F, 0x01, static_cast<uint8_t>(parts.size())};
  for (const auto& p : parts) {
    out.push_back(static_cast<uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class CcDispatch : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    OpenPort();
    m_->nodeid = 1;
    dev_ = AddNode(GetDeviceIDFromGID(kGid));
    base_ = GetBaseChannel(dev_);
    base_->functype = 23;
    ep2_ = CreateChannelToDevice(dev_.get(), 2);
    ep2_->functype = 23;
  }
  void Send(const Bytes& cmd, uint8_t node = GetDeviceIDFromGID(kGid)) {
    Dispatch(m_, AppCmd(node, cmd), GetGlobalDeviceID(m_->id, node));
  }
  std::vector<Received> TakeReceived() {
    std::lock_guard<std::mutex> g(m_->receivedListLock);
    std::vector<Received> out;
    for (const auto& r : m_->receivedList) out.emplace_back(r.gid, r.commandClass, r.command);
    m_->receivedList.clear();
    return out;
  }

  DevInfoPtr dev_;
  ChInfoPtr base_, ep2_;
};

}  // namespace

TEST_F(CcDispatch, WrappingsComeOffAndEachCommandIsRecorded) {
  struct Row {
    const char* name;
    Bytes cmd;
    std::vector<Received> received;
    int baseValue, ep2Value;  // basicValue afterwards (both start at 0)
  };
  const Row rows[] = {
      {"plain report", {0x25, 0x03, 0xFF}, {{kGid, 0x25, 0x03}}, 0xFF, 0},
      {"end point 2", Encap(2, {0x25, 0x03, 0x63}), {{kGid, 0x25, 0x03}}, 0, 0x63},
      {"end point without channel: base", Encap(7, {0x25, 0x03, 0x11}), {{kGid, 0x25, 0x03}}, 0x11, 0},
      {"multi-command", Multi({{0x25, 0x03, 0x01}, Encap(2, {0x20, 0x03, 0x02})}),
       {{kGid, 0x25, 0x03}, {kGid, 0x20, 0x03}}, 0x01, 0x02},
      {"CRC-16", Crc16({0x25, 0x03, 0x44}), {{kGid, 0x25, 0x03}}, 0x44, 0},
      {"multi-command in CRC-16", Crc16(Multi({{0x25, 0x03, 0x05}, {0x80, 0x03, 0x50}})),
       {{kGid, 0x25, 0x03}, {kGid, 0x80, 0x03}}, 0x05, 0},
      {"unknown class still recorded", {0xF1, 0x05, 0x01}, {{kGid, 0xF1, 0x05}}, 0, 0},
      {"class without a row of its command", {0x25, 0x7E}, {{kGid, 0x25, 0x7E}}, 0, 0},
      {"nonce get", {0x98, 0x40}, {{kGid, 0x98, 0x40}}, 0, 0},
      // Dropped, not recorded:
      {"CRC-16 with a wrong checksum", Crc16({0x25, 0x03, 0x44}, 1), {}, 0, 0},
      {"CRC-16 without room for its checksum", {0x56, 0x01, 0x25}, {}, 0, 0},
      {"multi-channel envelope without a command", {0x60, 0x0D, 0x02, 0x00}, {}, 0, 0},
      {"report without its value", {0x25, 0x03}, {}, 0, 0},
      {"encapsulated report without its value", Encap(2, {0x25, 0x03}), {}, 0, 0},
      {"manufacturer report cut short", {0x72, 0x05, 0x01, 0x3C, 0x00}, {}, 0, 0},
      {"version report cut short", {0x86, 0x12, 0x03, 0x04}, {}, 0, 0},
      {"wake-up interval report cut short", {0x84, 0x06, 0x00, 0x0E}, {}, 0, 0},
      {"S0 message without S0", {0x98, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 9, 1, 2, 3, 4, 5, 6, 7, 8}, {}, 0, 0},
  };
  for (const auto& r : rows) {
    base_->basicValue = ep2_->basicValue = 0;
    Send(r.cmd);
    EXPECT_EQ(TakeReceived(), r.received) << r.name;
    EXPECT_EQ(base_->basicValue, r.baseValue) << r.name;
    EXPECT_EQ(ep2_->basicValue, r.ep2Value) << r.name;
  }
}

TEST_F(CcDispatch, MultiCommandPartsAreCheckedOneByOne) {
  // The second part claims 9 bytes where 3 are left: the first is handled, the rest dropped.
  Send({0x8F, 0x01, 0x03, 0x03, 0x25, 0x03, 0x07, 0x09, 0x20, 0x03, 0x01});
  EXPECT_EQ(TakeReceived(), (std::vector<Received>{{kGid, 0x25, 0x03}}));
  EXPECT_EQ(base_->basicValue, 0x07);
  // A count of 0, or a command too short to hold one part, hands nothing on.
  Send({0x8F, 0x01, 0x00, 0x03, 0x25, 0x03, 0x07});
  Send({0x8F, 0x01, 0x01, 0x01, 0x25});
  EXPECT_TRUE(TakeReceived().empty());
}

TEST_F(CcDispatch, Crc16FlagFollowsTheChecksum) {
  Send(Crc16({0x25, 0x03, 0x01}));
  EXPECT_EQ(base_->crc16, 1);
  Send(Crc16({0x25, 0x03, 0x01}, 0x8000));
  EXPECT_EQ(base_->crc16, 0);
}

TEST_F(CcDispatch, CommandsFromUnknownNodesAreNotRecorded) {
  Send({0x25, 0x03, 0xFF}, 9);
  EXPECT_TRUE(TakeReceived().empty());
  // The beat time of the channel that reported (or of the base channel, for one product always).
  Send(Encap(2, {0x25, 0x03, 0x01}));
  EXPECT_EQ(ep2_->lastBeatTime, static_cast<uint32_t>(WallSeconds()));
  EXPECT_EQ(base_->lastBeatTime, 0u);
  dev_->globalProductCode = 0x0B001001;
  Send(Encap(2, {0x25, 0x03, 0x09}));
  EXPECT_EQ(base_->basicValue, 0x09);
  EXPECT_EQ(base_->lastBeatTime, static_cast<uint32_t>(WallSeconds()));
}

TEST_F(CcDispatch, SecuritySchemeGetIsAnsweredThroughAJob) {
  Send({0x98, 0x04, 0x00}, 9);  // even from a node without a record
  auto jobs = TakeJobs(false);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->typeAndFlags & 0xFF, JOB_ZWAVE_REPORT_SECURITY_SCEME);
  EXPECT_EQ(jobs[0]->gid, 0x0109);
  EXPECT_EQ(TakeReceived(), (std::vector<Received>{{0x0109, 0x98, 0x04}}));
  EXPECT_EQ(m_->securityConverted, 0);
}

// A Network Key Set counts only inside an S0 frame under the inclusion key (security_test.cpp).
TEST_F(CcDispatch, PlainNetworkKeySetChangesNothing) {
  Bytes keySet = {0x98, 0x06};
  keySet.resize(18, 0x5A);
  Send(keySet);
  EXPECT_EQ(base_->secure, 0);
  EXPECT_EQ(m_->securityConverted, 0);
  EXPECT_EQ(m_->securityProcessing, 0);
}

// Gets the gateway asks of a node from the serial thread never wait there: a reachable node is
// asked from the quick job worker, a sleeping one gets the Get parked.
TEST_F(CcDispatch, HailAndLevelChangeAskTheNodeLater) {
  struct Row {
    const char* name;
    Bytes cmd;
    bool listening;
    Bytes asked;
  };
  const Row rows[] = {
      {"hail", {0x82, 0x01}, true, {0x20, 0x02}},
      {"hail from a sleeping node", {0x82, 0x01}, false, {0x20, 0x02}},
      {"level change started", {0x26, 0x04, 0x00, 0x10}, true, {0x26, 0x02}},
      {"level change stopped", {0x26, 0x05}, false, {0x26, 0x02}},
  };
  for (const auto& r : rows) {
    base_->capability = r.listening ? 0x80 : 0x00;
    Send(r.cmd);
    auto jobs = TakeJobs(false);
    std::vector<UartPacketPtr> parked;
    {
      std::lock_guard<std::mutex> g(m_->parkedLock);
      for (auto& p : m_->parkedList) parked.push_back(std::move(p));
      m_->parkedList.clear();
    }
    EXPECT_TRUE(QueuedFrames().empty()) << r.name;
    if (r.listening) {
      ASSERT_EQ(jobs.size(), 1u) << r.name;
      EXPECT_EQ(jobs[0]->typeAndFlags & 0xFF, JOB_ZWAVE_SEND_CMD_RETRY) << r.name;
      EXPECT_EQ(Bytes(jobs[0]->cmd->data, jobs[0]->cmd->data + jobs[0]->cmd->length), r.asked) << r.name;
      EXPECT_TRUE(parked.empty()) << r.name;
    } else {
      EXPECT_TRUE(jobs.empty()) << r.name;
      ASSERT_EQ(parked.size(), 1u) << r.name;
      EXPECT_EQ(Bytes(parked[0]->frame.begin() + 6, parked[0]->frame.begin() + 8), r.asked) << r.name;
    }
  }
}

TEST_F(CcDispatch, WakeUpNotificationMarksOnlySleepingNodesAwake) {
  Send({0x84, 0x07});
  EXPECT_EQ(dev_->wokeUp, 0);
  base_->capability = 0x00;
  Send({0x84, 0x07});
  EXPECT_EQ(dev_->wokeUp, 1);
  EXPECT_EQ(dev_->noMoreInfo, 1);
  EXPECT_EQ(m_->issomeonedevicewakeup, 1);
}

TEST_F(CcDispatch, LifelineOfTheGatewaysOwnGroup) {
  struct Row {
    Bytes cmd;
    uint8_t lifeline;
  };
  const Row rows[] = {
      {{0x85, 0x01, 0x02, 0x07}, 0},     // another group
      {{0x85, 0x01, 0x01, 0x00}, 0},     // no node
      {{0x85, 0x01, 0x01, 0x05}, 5},
      {{0x85, 0x04, 0x01, 0x06}, 5},     // another node stays
      {{0x85, 0x04, 0x02, 0x05}, 5},     // another group
      {{0x85, 0x04, 0x01, 0x05}, 0},
      {{0x85, 0x01, 0x01, 0x05}, 5},
      {{0x85, 0x04, 0x00, 0x00}, 0},     // every node of every group
      {{0x85, 0x01, 0x01, 0x05}, 5},
      {{0x85, 0x04}, 0},                 // the same, without group and node
  };
  for (const auto& r : rows) {
    Send(r.cmd);
    EXPECT_EQ(m_->lifelineNodeId, r.lifeline) << int(r.cmd[1]) << " " << int(r.cmd.size());
  }
}

TEST_F(CcDispatch, CapabilityReportOfATwoRelaySwitchArmsItsRequery) {
  CreateChannelToDevice(dev_.get(), 1);
  ctl().capability.getcap_armed = 1;
  ctl().capability.getcapreportflag = 0;
  ctl().capability.enable_getcap = 0;
  Send({0x60, 0x0A, 0x01, 0x10, 0x01, 0x25});  // not a two-relay switch
  EXPECT_EQ(ctl().capability.enable_getcap, 0);
  dev_->globalProductCode = 0x01010167;
  Send({0x60, 0x0A, 0x01, 0x10, 0x01, 0x25});
  EXPECT_EQ(ctl().capability.enable_getcap, 10);
  EXPECT_EQ(ctl().capability.getcapreportflag, 1);
  EXPECT_EQ(ctl().capability.kvrtgid, kGid);
  ctl().capability.getcap_armed = 0;  // while the interview probes the end points
  ctl().capability.enable_getcap = 0;
  Send({0x60, 0x0A, 0x01, 0x10, 0x01, 0x25});
  EXPECT_EQ(ctl().capability.enable_getcap, 0);
}
