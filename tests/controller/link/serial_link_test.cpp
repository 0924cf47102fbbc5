// The serial link against the simulated module on a pseudo-terminal: probe, one frame in flight,
// retransmission and time-out on the tick and the clock, faults (NAK, CAN, lost callbacks, garbage,
// split frames, silence, a vanished port) and the 1.5 s drop of a partial frame.
#include <fcntl.h>
#include <unistd.h>

#include "cc/basic.h"
#include "cc/switch_binary.h"
#include "core_fixture.h"
#include "link/requests.h"
#include "link/serial_link.h"
#include "zwave_sim.h"

using namespace sdktest;

namespace {

class SerialLink : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    sim_ = std::make_unique<zwsim::Simulator>();
    zwsim::Node sw;
    sw.id = 2;
    sim_->addNode(sw);
    sim_->start();
  }
  void TearDown() override {
    ReleaseRFDongle(m_);
    sim_.reset();
    CoreTest::TearDown();
  }
  // Opens the slave side as the serial thread does after a successful probe.
  void Attach() {
    const int fd = open(sim_->slavePath().c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    InitUart(fd, 115200);
    RFDongleAttachPort(m_, fd);
    AddNode(2);
  }
  // Runs serial passes (real time for the simulator's answers, no time on the daemon's clock)
  // until `done` or about a second passes.
  bool Pump(const std::function<bool()>& done, int passes = 500) {
    for (int i = 0; i < passes; ++i) {
      UartControlPass(m_, &state_);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void Settle() {
    Pump([] { return false; }, 25);
  }
  size_t SendDataWritten() { return sim_->countFunc(0x13); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) TimerTickProcess();
  }

  std::unique_ptr<zwsim::Simulator> sim_;
  SerialLinkState state_{true, 0, 0, false};
};

}  // namespace

TEST_F(SerialLink, ProbeNeedsAnAnswer) {
  dravon::Clock::install(nullptr);  // the probe waits 200 ms of real time
  const int fd = open(sim_->slavePath().c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IsZWave(fd), 1);
  EXPECT_EQ(sim_->countFunc(0x15), 1u);
  EXPECT_TRUE(sim_->waitFor([&] { return sim_->acksReceived() >= 1; }));
  sim_->setSilent(true);
  EXPECT_EQ(IsZWave(fd), 0);
  close(fd);
}

TEST_F(SerialLink, BasicSetEndsWithItsCallbackAndGetWithItsReport) {
  Attach();
  EXPECT_EQ(SendZWaveBasicSet(1, 0x0102, 0xFF), 1);
  EXPECT_TRUE(Pump([&] { return SendDataWritten() == 1 && m_->rfBusy == 0; }));
  EXPECT_EQ(m_->retryWait, -1);  // the matching callback stops retransmission
  // The report wakes the waiting Get without the clock moving.
  auto get = std::async(std::launch::async, [] { return SendZWaveBasicGet(1, 0x0102); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(Pump([&] { return get.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(get.get(), 1);
  EXPECT_TRUE(Pump([&] { return m_->rfBusy == 0; }));
  EXPECT_EQ(clock_.now().time_since_epoch(), std::chrono::nanoseconds(0));
}

// A switch that reports its new state after every Set, a little after the Set's callback: the report
// of one Set arrives while the next Set is on the air and must not free the link. The simulated module
// refuses (and counts) a Send Data that comes while it still transmits one.
TEST_F(SerialLink, SetsGoOutOneAtATimeWhenTheNodeReportsAfterEachSet) {
  zwsim::Node sw;
  sw.id = 2;
  sw.reportsAfterSet = true;
  sim_->addNode(sw);
  sim_->setRadioTimes(std::chrono::milliseconds(15), std::chrono::milliseconds(5));
  Attach();
  Settle();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(SendZWaveSwitchBinarySet(1, 0x0102, i % 2 ? 0xFF : 0x00), 1);
  EXPECT_TRUE(Pump([&] { return SendDataWritten() == 100 && m_->rfBusy == 0 && QueuedFrames().empty(); }, 10000));
  EXPECT_EQ(sim_->sendDataWhileBusy(), 0u);
  const auto frames = sim_->received();
  size_t i = 0;
  for (const auto& f : frames) {
    if (f.size() > 8 && f[3] == 0x13) {
      EXPECT_EQ(f[8], i % 2 ? 0xFF : 0x00) << "set " << i;
      ++i;
    }
  }

  // A Get still ends at its report.
  auto get = std::async(std::launch::async, [] { return SendZWaveSwitchBinaryGet(1, 0x0102); });
  EXPECT_TRUE(Pump([&] {
    clock_.advance(std::chrono::milliseconds(10));
    return get.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(get.get(), 1);
  EXPECT_TRUE(Pump([&] { return m_->rfBusy == 0; }));
  EXPECT_EQ(sim_->sendDataWhileBusy(), 0u);
}

TEST_F(SerialLink, LostCallbackIsRetransmittedFiveTimesWhileFramesWait) {
  Attach();
  Settle();
  sim_->dropCallbacks(100);
  SendZWaveBasicSet(1, 0x0102, 1);
  SendZWaveBasicSet(1, 0x0102, 2);
  ASSERT_TRUE(Pump([&] { return SendDataWritten() == 1; }));
  for (size_t writes = 2; writes <= 6; ++writes) {
    Ticks(4);
    Settle();
    EXPECT_EQ(SendDataWritten(), writes - 1) << "before the 5th tick";
    Ticks(1);
    ASSERT_TRUE(Pump([&] { return SendDataWritten() == writes; })) << writes;
  }
  // The sixth count ends the transaction and the next frame goes out.
  Ticks(5);
  ASSERT_TRUE(Pump([&] { return SendDataWritten() == 7; }));
  const auto frames = sim_->received();
  EXPECT_EQ(frames.back()[8], 2);
}

TEST_F(SerialLink, NothingQueuedBehindMeansNoRetransmissionNorTimeout) {
  Attach();
  Settle();
  sim_->dropCallbacks(1);
  SendZWaveBasicSet(1, 0x0102, 1);
  ASSERT_TRUE(Pump([&] { return SendDataWritten() == 1; }));
  Ticks(60);
  clock_.advance(std::chrono::seconds(10));
  Settle();
  EXPECT_EQ(SendDataWritten(), 1u);
  EXPECT_EQ(m_->rfBusy, 1);
}

TEST_F(SerialLink, FourSecondTimeoutFreesTheLink) {
  Attach();
  Settle();
  sim_->dropCallbacks(1);
  SendZWaveBasicSet(1, 0x0102, 1);
  SendZWaveBasicSet(1, 0x0102, 2);
  ASSERT_TRUE(Pump([&] { return SendDataWritten() == 1; }));
  clock_.advance(std::chrono::seconds(3));
  Settle();
  EXPECT_EQ(SendDataWritten(), 1u);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(Pump([&] { return SendDataWritten() == 2; }));
}

TEST_F(SerialLink, FailedTransmissionEndsAtOnce) {
  Attach();
  Settle();
  AddNode(9);  // the simulator has no node 9: its callback reports failure
  SendZWaveBasicSet(1, 0x0109, 1);
  SendZWaveBasicSet(1, 0x0102, 1);
  EXPECT_TRUE(Pump([&] { return SendDataWritten() == 2 && m_->rfBusy == 0; }));
  Ticks(20);
  Settle();
  EXPECT_EQ(SendDataWritten(), 2u);
}

TEST_F(SerialLink, NakAndCanLeaveTheFrameToRetransmission) {
  struct Row {
    const char* name;
    std::function<void()> fault;
  };
  const Row rows[] = {{"NAK", [&] { sim_->nakNext(1); }}, {"CAN", [&] { sim_->canNext(1); }}};
  Attach();
  Settle();
  for (const auto& r : rows) {
    const size_t before = SendDataWritten();
    r.fault();
    SendZWaveBasicSet(1, 0x0102, 1);
    SendZWaveBasicSet(1, 0x0102, 2);
    ASSERT_TRUE(Pump([&] { return SendDataWritten() == before + 1; })) << r.name;
    Ticks(5);
    EXPECT_TRUE(Pump([&] { return SendDataWritten() == before + 3 && m_->rfBusy == 0; })) << r.name;
  }
}

TEST_F(SerialLink, GarbageAndSplitFramesDoNotStallTheLink) {
  Attach();
  Settle();
  sim_->inject({0x00, 0x42, 0x13, 0xFF, 0x06, 0x01, 0x00});
  sim_->splitFrames(2, std::chrono::milliseconds(3));
  auto initData = std::async(std::launch::async, [&] { return SendZWaveModuleVerCmd(m_); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(Pump([&] { return m_->networkState == 9; }));
  clock_.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(initData.get(), 1);
  sim_->splitFrames(0, std::chrono::milliseconds(0));
  EXPECT_NE(GetDeviceFromDongle(m_, 0x0102), nullptr);
  EXPECT_EQ(SendZWaveBasicSet(1, 0x0102, 1), 1);
  EXPECT_TRUE(Pump([&] { return SendDataWritten() == 1 && m_->rfBusy == 0; }));
}

TEST_F(SerialLink, PartialFrameIsDroppedAfterSilence) {
  Attach();
  Settle();
  sim_->inject({0x01, 0x10, 0x00});
  ASSERT_TRUE(Pump([&] { return m_->ring.used() == 3; }));
  SendZWaveBasicSet(1, 0x0102, 1);
  clock_.advance(std::chrono::milliseconds(1400));
  Settle();
  EXPECT_EQ(m_->ring.used(), 3u);
  EXPECT_EQ(SendDataWritten(), 0u);  // nothing is written while a frame is incomplete
  clock_.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(Pump([&] { return m_->ring.used() == 0 && SendDataWritten() == 1; }));
}

TEST_F(SerialLink, VanishedPortKeepsTheDeviceRecords) {
  Attach();
  SendZWaveBasicSet(1, 0x0102, 1);
  AddNode(5, false);
  SendZWaveBasicSet(0, 0x0105, 1);  // parked for the sleeping node
  sim_.reset();                     // the module is gone
  EXPECT_TRUE(Pump([&] { return m_->fd < 0; }));
  EXPECT_NE(GetDeviceFromDongle(m_, 0x0102), nullptr);
  EXPECT_EQ(m_->parkedList.size(), 1u);
  EXPECT_EQ(m_->rfBusy, 0);
}

TEST_F(SerialLink, ThreadStartsAndStopsCleanly) {
  dravon::Clock::install(nullptr);
  m_->devPath = "/dev/ttyACM0";
  ASSERT_EQ(symlink(sim_->slavePath().c_str(), (root_.path() + "/dev/ttyACM0").c_str()), 0);
  ASSERT_EQ(UartControlThreadStart(), 1);
  EXPECT_TRUE(sim_->waitFor([&] { return m_->fd >= 0; }));
  // The probe, then the module start-up queued on the extra queue (the serial thread may still be
  // between the two on a slow machine).
  EXPECT_TRUE(sim_->waitFor([&] { return JobQueueSize(m_, true) == 1u; }));
  EXPECT_EQ(sim_->countFunc(0x15), 1u);
  UartControlThreadStop();
  EXPECT_FALSE(UartControlThreadRunning());
  EXPECT_LT(m_->fd, 0);
}

// The serial thread waits on the port and its wake-up descriptor, not on the clock: with the daemon's
// clock standing still it writes each queued frame, a Get's report wakes the waiting sender, and the
// tick that brings a retransmission due wakes the thread.
TEST_F(SerialLink, ThreadWritesQueuedFramesWithTheClockStandingStill) {
  Attach();
  ASSERT_EQ(UartControlThreadStart(), 1);
  for (size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(SendZWaveBasicSet(1, 0x0102, static_cast<uint8_t>(i)), 1);
    EXPECT_TRUE(sim_->waitFor([&] { return SendDataWritten() == i && m_->rfBusy == 0; })) << i;
  }
  EXPECT_EQ(SendZWaveBasicGet(1, 0x0102), 1);
  sim_->dropCallbacks(1);
  SendZWaveBasicSet(1, 0x0102, 1);
  SendZWaveBasicSet(1, 0x0102, 2);
  ASSERT_TRUE(sim_->waitFor([&] { return SendDataWritten() == 7; }));
  Ticks(5);
  EXPECT_TRUE(sim_->waitFor([&] { return SendDataWritten() == 9 && m_->rfBusy == 0; }));
  UartControlThreadStop();
  EXPECT_EQ(clock_.now().time_since_epoch(), std::chrono::nanoseconds(0));
}

TEST(SerialClassification, AnswersAgainstTheFrameInFlight) {
  struct Row {
    const char* name;
    std::vector<uint8_t> frame;
    int code;
    int rfBusy;
  };
  const Row rows[] = {
      {"send data response", Frame(0x01, 0x13, {0x01}), 2, 1},
      {"send data callback ok", Frame(0x00, 0x13, {0x0B, 0x00}), 3, 1},
      {"send data callback failed", Frame(0x00, 0x13, {0x0B, 0x01}), 2, 0},
      {"callback of another frame", Frame(0x00, 0x13, {0x0C, 0x00}), 0, 1},
      {"report from the node in flight", Frame(0x00, 0x04, {0x00, 0x02, 0x02, 0x20, 0x03}), 0x0B, 1},
      {"report from another node", Frame(0x00, 0x04, {0x00, 0x03, 0x02, 0x20, 0x03}), 0, 1},
      {"remove failed node error", Frame(0x01, 0x61, {0x04}), 2, 0},
      {"remove failed node ready", Frame(0x00, 0x61, {0x0B, 0x03}), 2, 1},
      {"network update refused", Frame(0x01, 0x53, {0x00}), 2, 0},
      {"network update failed: on to the dispatch", Frame(0x00, 0x53, {0x0B, 0x01}), 0, 1},
      {"replace failed node ready", Frame(0x00, 0x63, {0x0B, 0x03}), 2, 1},
      {"replace failed node failed: on to the dispatch", Frame(0x00, 0x63, {0x0B, 0x05}), 0, 1},
      {"return route accepted", Frame(0x01, 0x46, {0x01}), 2, 1},
      {"too short", std::vector<uint8_t>(4, 0x01), 0, 1},
  };
  for (const auto& r : rows) {
    InitAllRFDongle("");
    RFDongle* m = GetDongleByIDX(0);
    auto p = std::make_unique<UartPacket>();
    p->frame = Frame(0x00, 0x13, {0x02, 0x02, 0x20, 0x02, 0x25, 0x0B});
    p->funcId = 0x13;
    p->callbackId = 0x0B;
    p->gid = 0x0102;
    m->rfBusy = 1;
    {
      std::lock_guard<std::mutex> g(m->sendLock);
      ZWaveFillUartSerialCommandFromPacket(m, std::move(p));
    }
    uint16_t gid = 0;
    EXPECT_EQ(GetTokenFromWaitQueue(m, r.frame.data(), r.frame.size(), &gid), r.code) << r.name;
    EXPECT_EQ(m->rfBusy, r.rfBusy) << r.name;
    DestoryAllRFDongle();
  }
  // With nothing in flight an application command is booked to its source node.
  InitAllRFDongle("");
  uint16_t gid = 0;
  const auto report = Frame(0x00, 0x04, {0x00, 0x03, 0x02, 0x20, 0x03});
  EXPECT_EQ(GetTokenFromWaitQueue(GetDongleByIDX(0), report.data(), report.size(), &gid), 0);
  EXPECT_EQ(gid, 0x0103);
  DestoryAllRFDongle();
}
