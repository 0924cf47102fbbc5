// Job queues and workers (delays, de-duplication, kept jobs, closed port), the timer's tick, second
// and minute work under an injected clock, and the wake-up queue with its 2.3-interval expiry.
#include "cc/basic.h"
#include "controller.h"
#include "core_fixture.h"
#include "lifecycle.h"
#include "link/requests.h"
#include "base/settings.h"
#include "log_capture.h"

using namespace sdktest;

namespace {

class Jobs : public CoreTest {
 protected:
  size_t M0FramesQueued() {
    size_t n = 0;
    for (const auto& f : QueuedFrames())
      if (f[0] == 0xA1) ++n;
    return n;
  }
  std::vector<uint8_t> QuickTypes() {
    std::vector<uint8_t> out;
    std::lock_guard<std::mutex> g(m_->quickJobsLock);
    for (const auto& j : m_->quickJobs) out.push_back(static_cast<uint8_t>(j->typeAndFlags & 0xFF));
    return out;
  }
};

}  // namespace

TEST_F(Jobs, DelayCountsWorkerCycles) {
  OpenPort();
  gpSystemDongle = m_;
  QueueDongleJob(m_, JOB_SYSTEM_M0_VERSION, 0, JOB_QUEUE_QUICK, 3);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    RunJobCycle(m_, false);
    EXPECT_EQ(M0FramesQueued(), 0u) << cycle;
  }
  RunJobCycle(m_, false);  // the 4th cycle after queueing
  EXPECT_EQ(M0FramesQueued(), 1u);
  EXPECT_EQ(JobQueueSize(m_, false), 0u);
}

TEST_F(Jobs, NothingRunsWhileThePortIsClosed) {
  gpSystemDongle = m_;
  QueueDongleJob(m_, JOB_SYSTEM_M0_VERSION, 0, JOB_QUEUE_QUICK);
  RunJobCycle(m_, false);
  EXPECT_EQ(JobQueueSize(m_, false), 1u);
  OpenPort();
  RunJobCycle(m_, false);
  EXPECT_EQ(M0FramesQueued(), 1u);
}

TEST_F(Jobs, QueryWattIsQueuedOncePerNode) {
  OpenPort();
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0102, JOB_QUEUE_QUICK, 20), 1u);
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0102, JOB_QUEUE_QUICK, 20), 1u);  // skipped
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0103, JOB_QUEUE_QUICK, 20), 1u);
  EXPECT_EQ(JobQueueSize(m_, false), 2u);
  // A channel query clears the mark: the next query is queued although the first still waits.
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_CHANNEL_WATT, 0x0102, JOB_QUEUE_QUICK);
  RunJobCycle(m_, false);
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0102, JOB_QUEUE_QUICK, 20), 1u);
  EXPECT_EQ(JobQueueSize(m_, false), 3u);
}

// A newer state re-query of a device and channel replaces the pending one, in either queue; other
// channels, devices and types keep theirs.
TEST_F(Jobs, OneStateRequeryPendingPerDeviceAndChannel) {
  OpenPort();
  for (uint32_t queue : {JOB_QUEUE_QUICK, JOB_QUEUE_EXTRA}) {
    for (int i = 0; i < 10000; ++i)
      EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_BASIC, 0x0102, queue, static_cast<uint16_t>(i % 50)), 1u);
    EXPECT_EQ(JobQueueSize(m_, queue == JOB_QUEUE_EXTRA), 1u);
  }
  EXPECT_EQ(m_->quickJobs.front()->delayTick, 9999 % 50) << "the newest request stays";
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_BASIC, 0x0102, JOB_QUEUE_QUICK, 20, JOB_FLAG_SEND_NOW, 1);
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_BASIC, 0x0103, JOB_QUEUE_QUICK, 20);
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_CHANNEL_WATT, 0x0102, JOB_QUEUE_QUICK, 20);
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_CHANNEL_WATT, 0x0102, JOB_QUEUE_QUICK, 20);
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_GROUPS, 0x0102, JOB_QUEUE_QUICK, 20);
  QueueDongleJob(m_, JOB_ZWAVE_QUERY_GROUPS, 0x0102, JOB_QUEUE_QUICK, 20);
  EXPECT_EQ(QuickTypes(), (std::vector<uint8_t>{JOB_ZWAVE_QUERY_BASIC, JOB_ZWAVE_QUERY_BASIC, JOB_ZWAVE_QUERY_BASIC,
                                                JOB_ZWAVE_QUERY_CHANNEL_WATT, JOB_ZWAVE_QUERY_GROUPS,
                                                JOB_ZWAVE_QUERY_GROUPS}));
}

TEST_F(Jobs, AFullQueueRefusesAndLogsTheJob) {
  OpenPort();
  const size_t max = SdkSettings::get().jobQueueMax;
  EXPECT_EQ(max, 4096u);
  for (size_t i = 0; i < max; ++i) ASSERT_EQ(QueueDongleJob(m_, JOB_SYSTEM_M0_VERSION, 0, JOB_QUEUE_EXTRA, 100), 1u);
  dravon::test::LogCapture log;
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_GROUPS, 0x0105, JOB_QUEUE_EXTRA), 0u);
  EXPECT_EQ(JobQueueSize(m_, true), max);
  EXPECT_TRUE(log.has(6, "Job queue full, job refused, type: 8, gid: 261\n"));
  // A refused query-watt job leaves no pending mark: once there is room it is queued again.
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0106, JOB_QUEUE_EXTRA), 0u);
  m_->extraJobs.pop_front();
  EXPECT_EQ(QueueDongleJob(m_, JOB_ZWAVE_QUERY_WATT, 0x0106, JOB_QUEUE_EXTRA), 1u);
  EXPECT_EQ(JobQueueSize(m_, true), max);
  EXPECT_EQ(JobQueueSize(m_, false), 0u) << "each queue has its own bound";
}

TEST_F(Jobs, InterviewWaitsWhileSecureInclusionRuns) {
  OpenPort();
  m_->securityProcessing = 5;
  QueueDongleJob(m_, JOB_ZWAVE_ADD_NODE, 0x0102, JOB_QUEUE_EXTRA);
  RunJobCycle(m_, true);
  ASSERT_EQ(JobQueueSize(m_, true), 1u);
  EXPECT_EQ(m_->extraJobs.front()->delayTick, 30);
  m_->securityProcessing = 0;
  for (int i = 0; i < 31; ++i) RunJobCycle(m_, true);
  EXPECT_EQ(JobQueueSize(m_, true), 0u);
}

TEST_F(Jobs, SecuritySchemeReportWaitsForTheNodeList) {
  OpenPort();
  AddNode(2);
  QueueDongleJob(m_, JOB_ZWAVE_REPORT_SECURITY_SCEME, 0x0102, JOB_QUEUE_QUICK);
  RunJobCycle(m_, false);
  EXPECT_EQ(m_->quickJobs.front()->delayTick, 10);
  m_->networkState = 9;
  for (int i = 0; i < 11; ++i) RunJobCycle(m_, false);
  ASSERT_EQ(QueuedFrames().size(), 1u);
  EXPECT_EQ(QueuedFrames()[0][6], 0x98);
  EXPECT_EQ(QueuedFrames()[0][7], 0x05);
}

TEST_F(Jobs, StateQueryFollowsTheFunctionType) {
  OpenPort();
  struct Row {
    uint8_t functype;
    uint32_t product;
    uint8_t channel;
    std::vector<uint8_t> cmd;  // command class and command sent
  };
  const Row rows[] = {
      {31, 0, 0, {0x62, 0x02}}, {24, 0, 0, {0x26, 0x02}}, {22, 0, 0, {0x25, 0x02}}, {0, 0, 0, {0x20, 0x02}},
      {0, 0x3108B, 0, {0x25, 0x02}}, {30, 0, 2, {0x60, 0x0D, 0x00, 0x02, 0x26, 0x02}},
      {0, 0, 3, {0x60, 0x0D, 0x00, 0x03, 0x20, 0x02}},
  };
  for (const auto& r : rows) {
    DevInfoPtr d = AddNode(2);
    d->globalProductCode = r.product;
    GetBaseChannel(d)->functype = r.functype;
    if (r.channel) {
      auto ch = std::make_unique<ChInfo>();
      ch->chid = r.channel;
      d->channels.push_back(std::move(ch));
    }
    m_->sendQueue.clear();
    QueueDongleJob(m_, JOB_ZWAVE_QUERY_BASIC, 0x0102, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW, r.channel);
    RunAdvancing([&] {
      RunJobCycle(m_, false);
      return 0;
    });
    const auto q = QueuedFrames();
    ASSERT_FALSE(q.empty());
    EXPECT_TRUE(std::equal(r.cmd.begin(), r.cmd.end(), q[0].begin() + 6)) << int(r.functype) << " " << int(r.channel);
  }
}

TEST_F(Jobs, TimerPollingOneDevicePerSecondThenEvent100) {
  OpenPort();
  AddNode(2)->battery = 0xFF;
  AddNode(3);
  AddNode(4);
  AddNode(5, false)->battery = 0x40;
  ctl().polling.getswitch_flag = static_cast<uint8_t>(GetTotalDeviceCount(m_));
  TimerState t;
  for (int i = 0; i < 10; ++i) t.Step();
  EXPECT_TRUE(QuickTypes().empty());  // the controller's own record is skipped
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 10; ++i) t.Step();
  EXPECT_EQ(QuickTypes(), (std::vector<uint8_t>{JOB_TIMER_POLL_DEVICE, JOB_TIMER_POLL_DEVICE, JOB_TIMER_POLL_DEVICE,
                                                JOB_TIMER_POLL_DEVICE, JOB_TIMER_POLL_DONE}));
  EXPECT_EQ(ctl().polling.getswitch_flag, 0);
  RunAdvancing([&] {
    RunJobCycle(m_, false);
    return 0;
  });
  std::lock_guard<std::mutex> g(m_->eventLock);
  ASSERT_FALSE(m_->events.empty());
  EXPECT_EQ(m_->events.back()->eventCode, 100);
  EXPECT_EQ(m_->events.back()->gid, 0x100);
}

TEST_F(Jobs, TimerCapabilityRequeryAndInclusionStop) {
  OpenPort();
  ctl().capability.kvrtgid = 0x0107;
  ctl().capability.enable_getcap = 10;
  ctl().capability.getcapreportflag = 1;
  TimerState t;
  int steps = 0;
  while (QuickTypes().empty() && steps < 200) {
    t.Step();
    ++steps;
  }
  EXPECT_EQ(QuickTypes(), std::vector<uint8_t>{JOB_TIMER_CAPABILITY_REQUERY});
  EXPECT_EQ(ctl().capability.getcap_armed, 0);
  EXPECT_EQ(steps, 90);  // the countdown reaches 1 at the 9th second work, 9 s after arming
  m_->quickJobs.clear();
  // Inclusion started: stopped at the third minute boundary.
  ctl().inclusion.inandexclude_count = 1;
  int boundaries = 0;
  while (QuickTypes().empty() && boundaries < 5) {
    for (int i = 0; i < 600; ++i) t.Step();
    ++boundaries;
  }
  EXPECT_EQ(QuickTypes(), std::vector<uint8_t>{JOB_TIMER_STOP_INCLUSION});
  EXPECT_EQ(ctl().inclusion.inandexclude_count, 0);
}

TEST_F(Jobs, TickCountsRetransmissionWaitDown) {
  m_->retryWait = 2;
  TimerTickProcess();
  TimerTickProcess();
  TimerTickProcess();
  EXPECT_EQ(m_->retryWait, 0);
  m_->retryWait = -1;
  TimerTickProcess();
  EXPECT_EQ(m_->retryWait, -1);
  m_->securityProcessing = 1;
  TimerTickProcess();
  EXPECT_EQ(m_->securityProcessing, 0);
}

TEST_F(Jobs, ParkedFramesExpireAfter23TenthsOfTheWakeUpInterval) {
  OpenPort();
  DevInfoPtr d = AddNode(5, false);
  d->wakeupInterval = 600;
  const time_t now = WallSeconds();
  for (time_t age : {1381, 1379}) {
    UartPacketPtr p;
    CmdInfo c;
    FillZWaveCmdToApiInfo(&c, 0x0105, 3, {0x20, 0x01, static_cast<int>(age & 0xFF)});
    ASSERT_EQ(CreateZWavePacketFromZWaveCmd(m_, &p, 0, 0, &c), 1);
    p->created = now - age;
    _CommonSendZWaveCmdToWaitQueue(m_, std::move(p));
  }
  FlushWakeupQueue(m_, 0);  // the purge drops the old one only
  ASSERT_EQ(m_->parkedList.size(), 1u);
  EXPECT_EQ(d->queuedCount, 1);
  // The node wakes: its frame goes out.
  d->wokeUp = 1;
  m_->issomeonedevicewakeup = 1;
  WakeupQueueState w;
  RunAdvancing([&] {
    w.Pass(m_);
    return 0;
  });
  EXPECT_TRUE(m_->parkedList.empty());
  const auto q = QueuedFrames();
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q[0][8], static_cast<uint8_t>(1379 & 0xFF));
  EXPECT_EQ(d->queuedCount, 0);
}

TEST_F(Jobs, WakeUpFlushesEveryAwakeNodeInOnePass) {
  OpenPort();
  DevInfoPtr a = AddNode(5, false);
  DevInfoPtr b = AddNode(6, false);
  for (uint16_t gid : {0x0105, 0x0106, 0x0105}) SendZWaveBasicSet(0, gid, static_cast<uint8_t>(gid));
  a->wokeUp = b->wokeUp = 1;
  m_->issomeonedevicewakeup = 1;
  WakeupQueueState w;
  RunAdvancing([&] {
    w.Pass(m_);
    return 0;
  });
  const auto q = QueuedFrames();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0][4], 6);  // the device list is walked from its end
  EXPECT_EQ(q[1][4], 5);
  EXPECT_EQ(q[2][4], 5);
}
