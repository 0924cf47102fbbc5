// The send engine: queue limits, parked frames, callback tokens, retries and the black list with its
// expiry on the tick, received reports, per-packet result slots, forms (CRC-16, switch-all), events.
#include <thread>

#include "cc/basic.h"
#include "cc/crc16_encap.h"
#include "core_fixture.h"
#include "log_capture.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "link/serial_link.h"

using namespace sdktest;

using SendEngine = CoreTest;

TEST_F(SendEngine, TokensRunFrom11To255) {
  struct Row {
    uint8_t start;
    std::vector<uint8_t> handedOut;
  };
  const Row rows[] = {{11, {11, 12, 13}}, {254, {254, 255, 11, 12}}, {0, {0, 11}}};
  for (const auto& r : rows) {
    m_->token = r.start;
    for (uint8_t want : r.handedOut) EXPECT_EQ(GetZWavePacketToken(m_), want);
  }
  // Opening the port starts again at 11.
  m_->token = 200;
  OpenPort();
  RFDongleAttachPort(m_, m_->fd);
  EXPECT_EQ(m_->token, 11);
}

TEST_F(SendEngine, QueueAndParkedListLimits) {
  OpenPort();
  AddNode(2, true);
  AddNode(5, false);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(SendZWaveBasicSet(1, 0x0102, 0xFF), 1) << i;
  EXPECT_EQ(SendZWaveBasicSet(1, 0x0102, 0xFF), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // the 513th
  for (int i = 0; i < 64; ++i) ASSERT_EQ(SendZWaveBasicSet(0, 0x0105, 0xFF), 1) << i;
  EXPECT_EQ(SendZWaveBasicSet(0, 0x0105, 0xFF), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // the 65th
  EXPECT_EQ(GetDeviceFromDongle(m_, 0x0105)->queuedCount, 64);
}

TEST_F(SendEngine, RefusedWithoutModuleDeviceOrChannel) {
  CmdInfo cmd;
  FillZWaveCmdToApiInfo(&cmd, 0x0102, 3, {0x20, 0x01, 0xFF});
  EXPECT_EQ(SendZWaveCmdInstantly(&cmd, 1), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // port closed
  OpenPort();
  EXPECT_EQ(SendZWaveCmdInstantly(&cmd, 1), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // no device
  AddNode(2);
  cmd.endPoint = 3;
  EXPECT_EQ(SendZWaveCmdInstantly(&cmd, 1), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // no channel 3
  EXPECT_EQ(SendZWaveCmdInstantly(nullptr, 1), ZWAVE_SEND_CMD_RESULT_INTER_ERR);
  EXPECT_EQ(SendZWaveCmdInstantlyByRawData(nullptr, 0, 0, cmd.data, 4), ZWAVE_SEND_CMD_RESULT_TIMEOUT);
}

TEST_F(SendEngine, FormsOnTheWire) {
  OpenPort();
  ChInfoPtr ch = GetBaseChannel(AddNode(2));
  m_->token = 11;
  // CRC-16 form once after the node sent CRC-16 encapsulated frames.
  ch->crc16 = 1;
  RunAdvancing([&] { return SendZWaveBasicGet(1, 0x0102); });
  // Switch-all goes to every node for that one command.
  CmdInfo all;
  FillZWaveCmdToApiInfo(&all, 0x0102, 2, {0x27, 0x04});
  all.toAllNodes = true;
  SendZWaveCmdInstantly(&all, 1);
  SendZWaveBasicSet(1, 0x0102, 0x63);
  // Broadcast goes through module 1 in the plain form.
  CmdInfo bc;
  FillZWaveCmdToApiInfo(&bc, 0xFF, 2, {0x27, 0x05});
  EXPECT_EQ(SendZWaveCmdInstantly(&bc, 1), 1);
  const auto q = QueuedFrames();
  ASSERT_EQ(q.size(), 4u);
  const uint8_t head[] = {0x56, 0x01}, get[] = {0x20, 0x02};
  const uint16_t crc = ZW_CreateCrc16(head, 2, get, 2);
  EXPECT_EQ(q[0], Frame(0x00, 0x13, {0x02, 0x06, 0x56, 0x01, 0x20, 0x02, static_cast<uint8_t>(crc >> 8),
                                     static_cast<uint8_t>(crc), 0x25, 11}));
  EXPECT_EQ(ch->crc16, 0);
  EXPECT_EQ(q[1][4], 0xFF);
  EXPECT_EQ(q[2], Frame(0x00, 0x13, {0x02, 0x03, 0x20, 0x01, 0x63, 0x25, 13}));
  EXPECT_EQ(q[3][4], 0xFF);
}

TEST_F(SendEngine, GetCommandsWaitForTheirReport) {
  struct Row {
    std::vector<uint8_t> cmd;
    bool get;
  };
  const Row rows[] = {
      {{0x20, 0x02}, true}, {{0x20, 0x01, 0xFF}, false}, {{0x31, 0x04}, true}, {{0x70, 0x05, 1}, true},
      {{0x98, 0x40}, true}, {{0x98, 0x81}, false},
      {{0x60, 0x0D, 0x00, 0x02, 0x25, 0x02}, true},  // the encapsulated command decides
      {{0x60, 0x0D, 0x00, 0x02, 0x25, 0x01}, false}, {{0x60, 0x09}, true},
  };
  for (const auto& r : rows) {
    CmdInfo c;
    c.length = static_cast<uint8_t>(r.cmd.size());
    std::copy(r.cmd.begin(), r.cmd.end(), c.data);
    EXPECT_EQ(GetCCGetCommandInfo(&c), r.get ? 1 : 0) << int(r.cmd[0]) << " " << int(r.cmd[1]);
  }
}

TEST_F(SendEngine, ReportMatching) {
  struct Row {
    uint8_t reqCc, reqCmd, resCc, resCmd;
    int answers;
  };
  const Row rows[] = {
      {0x20, 0x02, 0x20, 0x03, 1}, {0x20, 0x02, 0x20, 0x01, 1}, {0x20, 0x02, 0x25, 0x03, 0},
      {0x60, 0x0D, 0x25, 0x03, 1}, {0x70, 0x05, 0x70, 0x06, 1}, {0x70, 0x05, 0x70, 0x07, 0},
      {0x85, 0x02, 0x85, 0x03, 1}, {0x85, 0x05, 0x85, 0x03, 0}, {0x63, 0x04, 0x63, 0x05, 1},
      {0x98, 0x40, 0x98, 0x80, 1}, {0x98, 0xC1, 0x98, 0x80, 1}, {0x98, 0x40, 0x98, 0x81, 0},
      {0x98, 0x99, 0x98, 0x99, 0}, {0x00, 0x00, 0x00, 0x00, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(IsGotZWaveCCResponse(r.reqCc, r.reqCmd, r.resCc, r.resCmd), r.answers)
        << std::hex << int(r.reqCc) << " " << int(r.reqCmd) << " " << int(r.resCc) << " " << int(r.resCmd);
}

TEST_F(SendEngine, ReceivedReportsEndWaitsAndExpireAfter20Ticks) {
  OpenPort();
  AddNode(2);
  AddZWReceivedCmd(m_, 0x0102, 0x20, 0x03);
  EXPECT_EQ(RunAdvancing([&] { return SendZWaveBasicGet(1, 0x0102); }), 1);
  AddZWReceivedCmd(m_, 0x0102, 0x25, 0x03);
  for (int i = 0; i < 19; ++i) TimerTickProcess();
  EXPECT_EQ(m_->receivedList.size(), 1u);
  TimerTickProcess();
  EXPECT_TRUE(m_->receivedList.empty());
}

TEST_F(SendEngine, ThreeFailuresBlackListTheNodeFor100Ticks) {
  OpenPort();
  AddNode(2);
  CmdInfo get;
  FillZWaveCmdToApiInfo(&get, 0x0102, 2, {0x20, 0x02});
  EXPECT_EQ(RunAdvancing([&] { return SendZWaveCmdInstantlyWithRetry(&get, 0); }), ZWAVE_SEND_CMD_RESULT_TIMEOUT);
  EXPECT_EQ(QueuedFrames().size(), 3u);
  EXPECT_EQ(CheckBlackDevice(m_, 0x0102), 1);
  // Listed: one attempt only.
  m_->sendQueue.clear();
  RunAdvancing([&] { return SendZWaveCmdInstantlyWithRetry(&get, 0); });
  EXPECT_EQ(QueuedFrames().size(), 1u);
  for (int i = 0; i < 99; ++i) TimerTickProcess();
  EXPECT_EQ(CheckBlackDevice(m_, 0x0102), 1);
  TimerTickProcess();
  EXPECT_EQ(CheckBlackDevice(m_, 0x0102), 0);
  // Configuration Get never black-lists.
  CmdInfo cfg;
  FillZWaveCmdToApiInfo(&cfg, 0x0102, 3, {0x70, 0x05, 0x01});
  RunAdvancing([&] { return SendZWaveCmdInstantlyWithRetry(&cfg, 0); });
  EXPECT_EQ(CheckBlackDevice(m_, 0x0102), 0);
  // A node heard from leaves the list at once.
  AddOneBlackDevice(m_, 0x0102);
  Dispatch(m_, AppCmd(2, {0x20, 0x03, 0x00}), 0x0102);
  EXPECT_EQ(CheckBlackDevice(m_, 0x0102), 0);
}

TEST_F(SendEngine, ParkedGetIsTriedThreeTimesThenBlackListed) {
  OpenPort();
  AddNode(5, false);
  UartPacketPtr p;
  CmdInfo get;
  FillZWaveCmdToApiInfo(&get, 0x0105, 2, {0x80, 0x02});
  ASSERT_EQ(CreateZWavePacketFromZWaveCmd(m_, &p, 0, 1, &get), 1);
  EXPECT_EQ(RunAdvancing([&] { return SendZWavePacketWithRetry(m_, std::move(p), 0); }), ZWAVE_SEND_CMD_RESULT_TIMEOUT);
  EXPECT_EQ(QueuedFrames().size(), 3u);
  UartPacketPtr again;
  ASSERT_EQ(CreateZWavePacketFromZWaveCmd(m_, &again, 0, 1, &get), 1);
  EXPECT_EQ(SendZWavePacketWithRetry(m_, std::move(again), 0), ZWAVE_SEND_CMD_RESULT_BLACKLIST);
}

TEST_F(SendEngine, EachWaiterHasItsOwnResult) {
  OpenPort();
  // Two raw requests wait at once; the answer to the first in flight must not end the second's wait.
  auto first = std::async(std::launch::async, [&] { return SendZWaveGetSucCmd(m_); });
  auto second = std::async(std::launch::async, [&] { return SendZWaveHomeIDCmd(m_); });
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  {
    std::lock_guard<std::mutex> g(m_->sendLock);
    ASSERT_EQ(m_->sendQueue.size(), 2u);
    auto p = std::move(m_->sendQueue.front());
    m_->sendQueue.pop_front();
    m_->rfBusy = 1;
    ZWaveFillUartSerialCommandFromPacket(m_, std::move(p));
  }
  const uint8_t func = m_->inFlightFuncId;
  Dispatch(m_, Frame(0x01, func, func == 0x56 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{1, 2, 3, 4, 1}),
           m_->inFlightGid);
  uint8_t answered = 0, timedOut = 0;
  for (auto* f : {&first, &second}) {
    while (f->wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      clock_.wait_for_sleepers(1, std::chrono::milliseconds(20));
      clock_.advance(std::chrono::milliseconds(10));
    }
    (f->get() == 1 ? answered : timedOut)++;
  }
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(timedOut, 1);
}

TEST_F(SendEngine, EleventhEventDropsTheOldest) {
  for (int i = 0; i < 11; ++i) DongleAddResponseMsg(m_, 0x10000 + 1000 + i, 0x0102, 0, 0, nullptr);
  std::lock_guard<std::mutex> g(m_->eventLock);
  ASSERT_EQ(m_->events.size(), 10u);
  EXPECT_EQ(m_->events.front()->eventCode, 1001);  // low 16 bits of the code
  EXPECT_EQ(m_->events.back()->seq, m_->lastEventSeq);
  EXPECT_EQ(m_->events.back()->seq - m_->events.front()->seq, 9u);
  uint8_t data[200] = {};
  auto e = CreateOneEvent(1, 2, 0, 200, data);
  EXPECT_EQ(e->dataLength, 128);
  EXPECT_EQ(CreateOneEvent(1, 2, 0, 5, nullptr)->dataLength, 0);
}

// The waits block until the serial thread posts the answer, which wakes them with the clock standing
// still; without an answer they end t / 10 + 1 polls of 10 ms after they began, as they always did,
// and the "loop" they log is the time waited in 10 ms steps.
TEST_F(SendEngine, WaitsWakeOnTheAnswerAndTimeOutOnTheClock) {
  using std::chrono::milliseconds;
  OpenPort();
  AddNode(2);
  {
    auto slot = std::make_shared<WaitSlot>();
    auto waiter = std::async(std::launch::async, [&] { return WaitZWaveResponseAndGetResultCode(m_, slot.get(), 0x0100, 3000); });
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(milliseconds(35));
    dravon::test::LogCapture log;
    auto p = std::make_unique<UartPacket>();
    p->frame = Frame(0x00, 0x56, {});
    p->funcId = 0x56;
    p->gid = 0x0100;
    p->slot = slot;
    {
      std::lock_guard<std::mutex> g(m_->sendLock);
      m_->rfBusy = 1;
      ZWaveFillUartSerialCommandFromPacket(m_, std::move(p));
    }
    Dispatch(m_, Frame(0x01, 0x56, {0x01}), 0x0100);
    EXPECT_EQ(waiter.get(), 1);
    EXPECT_TRUE(log.has(2, "WaitZWaveResponseAndGetResultCode got result,loop:3, gid:256\n"));
  }
  {
    auto waiter = std::async(std::launch::async, [&] { return WaitZWaveCCResponse(m_, 0x0102, 0x25, 0x02, 3000); });
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(milliseconds(35));
    AddZWReceivedCmd(m_, 0x0102, 0x25, 0x03);
    EXPECT_EQ(waiter.get(), 1);
  }
  EXPECT_EQ(clock_.now().time_since_epoch(), std::chrono::nanoseconds(milliseconds(70)));

  struct Row {
    int timeoutMs;
    milliseconds endsAfter;
  };
  for (const Row& r : {Row{3000, milliseconds(3010)}, Row{15000, milliseconds(15010)}, Row{0, milliseconds(1210)},
                       Row{25, milliseconds(30)}}) {
    for (bool report : {false, true}) {
      auto waiter = std::async(std::launch::async, [&] {
        return report ? WaitZWaveCCResponse(m_, 0x0102, 0x25, 0x02, r.timeoutMs)
                      : WaitZWaveResponseAndGetResultCode(m_, nullptr, 0x0102, r.timeoutMs);
      });
      ASSERT_TRUE(clock_.wait_for_sleepers(1));
      clock_.advance(r.endsAfter - milliseconds(1));
      EXPECT_EQ(waiter.wait_for(milliseconds(30)), std::future_status::timeout) << r.timeoutMs;
      dravon::test::LogCapture log;
      clock_.advance(milliseconds(1));
      EXPECT_EQ(waiter.get(), ZWAVE_SEND_CMD_RESULT_TIMEOUT) << r.timeoutMs;
      const std::string text = std::string(report ? "WaitZWaveCCResponse" : "WaitZWaveResponseAndGetResultCode") +
                               " wait time:" + std::to_string(r.timeoutMs) +
                               ", loop:" + std::to_string(r.endsAfter.count() / 10) + ", timeout!! isWCR:0, zCmd:0x" +
                               (report ? "25" : "00") + "\n";
      EXPECT_TRUE(log.has(2, text)) << text;
    }
  }
}
