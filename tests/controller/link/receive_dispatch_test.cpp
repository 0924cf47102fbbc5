// The receive dispatch: module facts and the node list, added and removed nodes, the completion step
// that ends a waiting send, and frames whose lengths do not fit.
#include <cstring>

#include "controller.h"
#include "core_fixture.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "link/serial_link.h"

using namespace sdktest;

namespace {

class Dispatcher : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    OpenPort();
  }
  std::vector<uint16_t> Gids() {
    std::vector<uint16_t> out;
    std::lock_guard<std::recursive_mutex> g(m_->devicesLock);
    for (const auto& d : m_->devices) out.push_back(d->gid);
    return out;
  }
  std::vector<uint16_t> EventCodes() {
    std::vector<uint16_t> out;
    std::lock_guard<std::mutex> g(m_->eventLock);
    for (const auto& e : m_->events) out.push_back(e->eventCode);
    return out;
  }
  // Puts a frame in flight as the serial thread does, with a waiting sender's result slot.
  std::shared_ptr<WaitSlot> InFlight(const std::vector<uint8_t>& frame, uint16_t gid) {
    auto p = std::make_unique<UartPacket>();
    p->frame = frame;
    p->funcId = frame[3];
    p->gid = gid;
    p->callbackId = 0x0B;
    p->slot = std::make_shared<WaitSlot>();
    auto slot = p->slot;
    std::lock_guard<std::mutex> g(m_->sendLock);
    m_->rfBusy = 1;
    ZWaveFillUartSerialCommandFromPacket(m_, std::move(p));
    return slot;
  }
};

std::vector<uint8_t> InitData(std::initializer_list<int> nodes, uint8_t maskLen = 29) {
  std::vector<uint8_t> p = {0x05, 0x08, maskLen};
  std::vector<uint8_t> mask(29, 0);
  for (int n : nodes) mask[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
  p.insert(p.end(), mask.begin(), mask.end());
  p.push_back(0x05);
  p.push_back(0x00);
  return Frame(0x01, 0x02, p);
}

}  // namespace

TEST_F(Dispatcher, NodeListCreatesAndRemovesDevices) {
  m_->nodeid = 1;
  AddNode(7);
  AddNode(3, true)->battery = 0x50;
  Dispatch(m_, InitData({1, 2, 3}), 0x0100);
  EXPECT_EQ(Gids(), (std::vector<uint16_t>{0x0100, 0x0103, 0x0102}));  // own node and node 7 gone
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x0102)->battery, 0xFF);
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x0103)->battery, 0xFF);  // listening: no battery level
  EXPECT_EQ(JobQueueSize(m_, true), 1u);                       // the interview of the new node 2
  EXPECT_EQ(m_->extraJobs.front()->delayTick, 20);
  EXPECT_EQ(m_->networkState, 9);
  EXPECT_EQ(m_->chiptype, 5);
}

TEST_F(Dispatcher, LengthsFromTheModuleAreCheckedAgainstTheFrame) {
  // A bitmask length of 200 in a frame that holds 4 bytes of it.
  Dispatch(m_, Frame(0x01, 0x02, {0x05, 0x08, 200, 0x02, 0x00, 0x00, 0x00}), 0x0100);
  EXPECT_NE(GetDeviceFromDongle(m_, 0x0102), nullptr);
  EXPECT_EQ(m_->networkState, 9);
  // Too short for their fields: dropped.
  Dispatch(m_, Frame(0x01, 0x15, {'Z', '-', 'W'}), 0x0100);
  EXPECT_EQ(m_->libver, 0);
  Dispatch(m_, Frame(0x01, 0x20, {0xC0, 0xFF}), 0x0100);
  EXPECT_EQ(m_->homeid, 0u);
  Dispatch(m_, std::vector<uint8_t>{0x01, 0x01, 0xFE}, 0x0100);
  // An application command that claims more bytes than it has is dropped.
  AddNode(2);
  Dispatch(m_, Frame(0x00, 0x04, {0x00, 0x02, 0x40, 0x20, 0x03}), 0x0102);
  EXPECT_EQ(m_->receivedList.size(), 0u);
  // NVM read: a length from the module larger than the buffer and the frame.
  ctl().nvm.nvm_backup = 1;
  std::vector<uint8_t> p = {0x00, 200, 0x00, 0x10};
  for (int i = 0; i < 10; ++i) p.push_back(static_cast<uint8_t>(i + 1));
  Dispatch(m_, Frame(0x01, 0x2E, p), 0x0100);
  EXPECT_EQ(ctl().nvm.nvm_len, 10u);
  EXPECT_EQ(ctl().nvm.nvm_offset, 0x10u);
}

TEST_F(Dispatcher, ModuleFacts) {
  m_->nodeid = 1;
  AddNode(1);
  Dispatch(m_, Frame(0x01, 0x20, {0xC0, 0xFF, 0xEE, 0x01, 0x04}), 0x0100);
  EXPECT_EQ(m_->homeid, 0xC0FFEE01u);
  EXPECT_EQ(m_->panId, 0xC0FFEE01u);
  EXPECT_EQ(m_->nodeid, 4);
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x0101), nullptr);  // the old own node's record
  Dispatch(m_, Frame(0x01, 0x05, {0x2A}), 0x0100);
  EXPECT_EQ(m_->isonothernetwork, 1);
  EXPECT_EQ(m_->isrealprimary, 1);
  EXPECT_EQ(m_->isbridge, 1);
  EXPECT_EQ(m_->issecondary, 0);
  Dispatch(m_, Frame(0x01, 0x56, {0x09}), 0x0100);
  EXPECT_EQ(m_->sucid, 9);
  AddNode(2, false);
  Dispatch(m_, Frame(0x01, 0x41, {0xD3, 0x40, 0x00, 0x04, 0x10, 0x01}), 0x0102);
  ChInfoPtr ch = GetBaseChannel(GetDeviceFromDongle(m_, 0x0102));
  EXPECT_TRUE(IsChannelListen(ch.get()));
  EXPECT_TRUE(IsChannelFlirs(ch.get()));
  EXPECT_EQ(ch->genericClass, 0x10);
}

TEST_F(Dispatcher, NodeInformationMarksSleepingNodesAwake) {
  AddNode(5, false);
  Dispatch(m_, Frame(0x00, 0x49, {0x84, 0x05, 0x07, 0x04, 0x07, 0x01, 0x00, 0x80, 0x84, 0xEF, 0x20}), 0x0105);
  DevInfoPtr d = GetDeviceFromDongle(m_, 0x0105);
  EXPECT_EQ(d->wokeUp, 1);
  EXPECT_EQ(m_->issomeonedevicewakeup, 1);
  ChInfoPtr ch = GetBaseChannel(d);
  EXPECT_EQ(ch->cmdClassList[0], 0x80);  // zeros skipped
  EXPECT_EQ(ch->cmdClassList[1], 0x84);
  EXPECT_EQ(ch->cmdClassList[2], 0x00);  // 0xEF ends the list
}

TEST_F(Dispatcher, BridgeCommandIsAnApplicationCommand) {
  AddNode(2);
  Dispatch(m_, Frame(0x00, 0xA8, {0x00, 0x01, 0x02, 0x03, 0x25, 0x03, 0xFF}), 0x0102);
  ASSERT_EQ(m_->receivedList.size(), 1u);
  EXPECT_EQ(m_->receivedList.front().gid, 0x0102);
  EXPECT_EQ(m_->receivedList.front().commandClass, 0x25);
}

TEST_F(Dispatcher, CompletionEndsOnlyTheAnswerItWaitsFor) {
  const auto basicGet = Frame(0x00, 0x13, {0x02, 0x02, 0x20, 0x02, 0x25, 0x0B});
  const auto basicSet = Frame(0x00, 0x13, {0x02, 0x03, 0x20, 0x01, 0xFF, 0x25, 0x0B});
  const auto getSuc = Frame(0x00, 0x56, {});
  const auto nodeInfo = Frame(0x00, 0x60, {0x02});
  struct Row {
    const char* name;
    std::vector<uint8_t> inFlight;
    uint16_t inFlightGid;
    bool transmitted;  // the transmit callback of the frame in flight came first
    std::vector<uint8_t> received;
    uint16_t receivedGid;
    bool completes;
  };
  const Row rows[] = {
      {"report answers the get", basicGet, 0x0102, false, AppCmd(2, {0x20, 0x03, 0x00}), 0x0102, true},
      {"other class does not", basicGet, 0x0102, true, AppCmd(2, {0x80, 0x03, 0x50}), 0x0102, false},
      {"a set ends at its callback, not at a report", basicSet, 0x0102, false, AppCmd(2, {0x20, 0x03, 0x00}),
       0x0102, false},
      {"after the callback any command ends a set", basicSet, 0x0102, true, AppCmd(2, {0x80, 0x03, 0x50}), 0x0102,
       true},
      {"another node does not", basicSet, 0x0102, true, AppCmd(3, {0x20, 0x03, 0x00}), 0x0103, false},
      {"send data response never", basicSet, 0x0102, false, Frame(0x01, 0x13, {0x01}), 0x0102, false},
      {"command ends another request to the node", nodeInfo, 0x0102, false, AppCmd(2, {0x80, 0x03, 0x50}), 0x0102,
       true},
      {"response to the request", getSuc, 0x0100, false, Frame(0x01, 0x56, {0x01}), 0x0100, true},
      {"response to another request", getSuc, 0x0100, false, Frame(0x01, 0xBD, {0x01}), 0x0100, false},
  };
  for (const auto& r : rows) {
    auto slot = InFlight(r.inFlight, r.inFlightGid);
    if (r.transmitted) {
      const auto cb = Frame(0x00, 0x13, {0x0B, 0x00});
      uint16_t gid = 0;
      ASSERT_EQ(GetTokenFromWaitQueue(m_, cb.data(), cb.size(), &gid), SP_TOKEN_SEND_DATA_FINISH) << r.name;
      m_->rfBusy = 1;  // as the parser leaves it for a frame that waits for a report
    }
    Dispatch(m_, r.received, r.receivedGid);
    EXPECT_EQ(slot->result == 1, r.completes) << r.name;
    EXPECT_EQ(m_->rfBusy == 0, r.completes) << r.name;
  }
}

TEST_F(Dispatcher, AddAndRemoveNode) {
  auto cb = [](uint8_t func, uint8_t status, uint8_t node, std::vector<uint8_t> info) {
    std::vector<uint8_t> p = {0x0B, status, node, static_cast<uint8_t>(info.size())};
    p.insert(p.end(), info.begin(), info.end());
    return Frame(0x00, func, p);
  };
  Dispatch(m_, cb(0x4A, 3, 6, {0x04, 0x10, 0x01, 0x25, 0x00, 0x72}), 0x0100);
  ChInfoPtr ch = GetBaseChannel(GetDeviceFromDongle(m_, 0x0106));
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->genericClass, 0x10);
  EXPECT_EQ(ch->cmdClassList[0], 0x25);
  EXPECT_EQ(ch->cmdClassList[1], 0x72);
  RunAdvancing([&] {
    Dispatch(m_, cb(0x4A, 6, 6, {}), 0x0100);
    m_->addnodestatus = 6;
    Dispatch(m_, cb(0x4A, 6, 6, {}), 0x0100);
    return 0;
  });
  EXPECT_EQ(m_->addnodestatus, 6);
  m_->addnodestatus = 0;
  m_->removenodestatus = 0;
  // Removal raises "Device removed" at status 5 and again at 6.
  RunAdvancing([&] {
    Dispatch(m_, cb(0x4B, 3, 6, {}), 0x0100);
    Dispatch(m_, cb(0x4B, 5, 6, {}), 0x0100);
    Dispatch(m_, cb(0x4B, 6, 6, {}), 0x0100);
    return 0;
  });
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x0106), nullptr);
  const auto codes = EventCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003), 2);
  // A node id above 232 is ignored.
  Dispatch(m_, cb(0x4A, 3, 240, {0x04, 0x10, 0x01}), 0x0100);
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x01F0), nullptr);
  // A "protocol done" that ends after its status names no node: its checksum (0xBE here) is not
  // taken for one, so no device is found and nothing is interviewed.
  const size_t jobs = JobQueueSize(m_, true);
  Dispatch(m_, Frame(0x00, 0x4A, {0x0B, 0x05}), 0x0100);
  const auto after = EventCodes();
  EXPECT_EQ(std::count(after.begin(), after.end(), 1001), 0);
  EXPECT_EQ(JobQueueSize(m_, true), jobs);
}

TEST_F(Dispatcher, FailedNodeReplacement) {
  m_->failedNodeGid = 0x0104;
  Dispatch(m_, Frame(0x00, 0x63, {0x0B, 0x03}), 0x0100);
  EXPECT_TRUE(EventCodes().empty());
  Dispatch(m_, Frame(0x00, 0x63, {0x0B, 0x04}), 0x0100);
  EXPECT_EQ(EventCodes(), std::vector<uint16_t>{1001});
  EXPECT_EQ(JobQueueSize(m_, true), 1u);
}
