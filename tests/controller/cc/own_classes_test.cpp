// The gateway's own command classes: every answer to another node's question, as the command bytes
// queued for the asking node; the lifeline a node sets and removes; the power-level set, get and
// test with the raw frames they send, on the timer's ticks, and against the simulated module.
#include <algorithm>

#include "cc/cc_fixture.h"
#include "jobs/timer.h"
#include "sim_fixture.h"

using namespace sdktest;

namespace {

class OwnClasses : public CcTest {
 protected:
  void SetUp() override {
    CcTest::SetUp();
    Device(0, {{0, 0}}, {}, kAsker);
    m_->typeLibrary = 0x07;
  }
  // The answers queued on the quick queue: (gid, command bytes).
  std::vector<std::pair<uint16_t, Bytes>> Answers() {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (const auto& j : TakeJobs(false)) {
      EXPECT_EQ(j->typeAndFlags & 0xFF, JOB_ZWAVE_SEND_CMD_RETRY);
      if (j->cmd) out.push_back({j->cmd->gid, Bytes(j->cmd->data, j->cmd->data + j->cmd->length)});
    }
    return out;
  }
  Bytes Ask(const Bytes& question) {
    Send(question, kAsker);
    const auto a = Answers();
    if (a.size() != 1) {
      ADD_FAILURE() << "answers: " << a.size();
      return {};
    }
    EXPECT_EQ(a[0].first, kAsker);
    return a[0].second;
  }
  // Serial API frames written to the send queue since the last call: (function, bytes after it).
  std::vector<Bytes> TakeRawFrames() {
    std::vector<Bytes> out;
    std::lock_guard<std::mutex> g(m_->sendLock);
    for (const auto& p : m_->sendQueue) out.push_back(p->frame);
    m_->sendQueue.clear();
    return out;
  }
  static constexpr uint16_t kAsker = 0x0109;
};

}  // namespace

TEST_F(OwnClasses, AnswersAsTheExactBytes) {
  struct Row {
    const char* name;
    Bytes question, answer;
  };
  const Row rows[] = {
      {"association groupings", {0x85, 0x05}, {0x85, 0x06, 0x01}},
      {"association specific group", {0x85, 0x0B}, {0x85, 0x0C, 0x01}},
      {"association get of group 2", {0x85, 0x02, 0x02}, {0x85, 0x03, 0x02, 0x00, 0x00}},
      {"group name of the lifeline",
       {0x59, 0x01, 0x01},
       {0x59, 0x02, 0x01, 0x08, 'L', 'i', 'f', 'e', 'l', 'i', 'n', 'e'}},
      {"group name of group 3", {0x59, 0x01, 0x03}, {0x59, 0x02, 0x00, 0x00}},
      {"group info, list mode", {0x59, 0x03, 0x40, 0x00}, {0x59, 0x04, 0x81, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"group info of group 1", {0x59, 0x03, 0x00, 0x01}, {0x59, 0x04, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"group info of group 2", {0x59, 0x03, 0x00, 0x02}, {0x59, 0x04, 0x01, 0x00, 0x00}},
      {"command list of group 1", {0x59, 0x05, 0x00, 0x01}, {0x59, 0x06, 0x01, 0x02, 0x5A, 0x01}},
      {"command list of group 2", {0x59, 0x05, 0x00, 0x02}, {0x59, 0x06, 0x00, 0x00}},
      {"version", {0x86, 0x11}, {0x86, 0x12, 0x07, 0x04, 0x05, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01}},
      {"version of Device Reset Locally", {0x86, 0x13, 0x5A}, {0x86, 0x14, 0x5A, 0x01}},
      {"version of Manufacturer Specific", {0x86, 0x13, 0x72}, {0x86, 0x14, 0x72, 0x01}},
      {"version of Security", {0x86, 0x13, 0x98}, {0x86, 0x14, 0x98, 0x01}},
      {"version of Z-Wave Plus Info", {0x86, 0x13, 0x5E}, {0x86, 0x14, 0x5E, 0x02}},
      {"version of Version", {0x86, 0x13, 0x86}, {0x86, 0x14, 0x86, 0x02}},
      {"version of Association is 0", {0x86, 0x13, 0x85}, {0x86, 0x14, 0x85, 0x00}},
      {"manufacturer", {0x72, 0x04}, {0x72, 0x05, 0x01, 0x3C, 0x00, 0x03, 0x00, 0x09}},
      {"device specific", {0x72, 0x06, 0x01}, {0x72, 0x07, 0x01, 0x24, 0x00, 0x00, 0x00, 0x00}},
      {"z-wave plus info", {0x5E, 0x01}, {0x5E, 0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0x05, 0x00}},
  };
  for (const auto& r : rows) EXPECT_EQ(Ask(r.question), r.answer) << r.name;
}

TEST_F(OwnClasses, LifelineHoldsOneNode) {
  EXPECT_EQ(Ask({0x85, 0x02, 0x01}), (Bytes{0x85, 0x03, 0x01, 0x01, 0x00}));
  Send({0x85, 0x01, 0x01, 0x05}, kAsker);
  EXPECT_EQ(Ask({0x85, 0x02, 0x01}), (Bytes{0x85, 0x03, 0x01, 0x01, 0x00, 0x05}));
  Send({0x85, 0x04, 0x01, 0x06}, kAsker);  // another node: nothing changes
  EXPECT_EQ(m_->lifelineNodeId, 5);
  Send({0x85, 0x04, 0x01, 0x00}, kAsker);
  EXPECT_EQ(Ask({0x85, 0x02, 0x01}), (Bytes{0x85, 0x03, 0x01, 0x01, 0x00}));
}

TEST_F(OwnClasses, PowerlevelSetAndGet) {
  m_->token = 40;
  Send({0x73, 0x01, 0x02, 0x03}, kAsker);
  const auto set = TakeRawFrames();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], Frame(0x00, 0x17, {0x02}));
  EXPECT_EQ(m_->powerlevelTimeout, 3);
  EXPECT_TRUE(TakeJobs(false).empty());
  for (int s = 0; s < 3; ++s) AllDongle1sTimerProcess();
  EXPECT_EQ(TakeRawFrames(), std::vector<Bytes>{Frame(0x00, 0x17, {0x00})});  // restored after 3 s

  Send({0x73, 0x01, 0x01, 0x00}, kAsker);  // timeout 0: kept until the next set
  TakeRawFrames();
  for (int s = 0; s < 5; ++s) AllDongle1sTimerProcess();
  EXPECT_TRUE(TakeRawFrames().empty());

  Send({0x73, 0x02}, kAsker);
  EXPECT_EQ(m_->powerlevelGid, kAsker);
  const auto jobs = TakeJobs(false);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->typeAndFlags & 0xFF, JOB_ZWAVE_POWERLEVEL_GET);
  EXPECT_EQ(jobs[0]->gid, kAsker);
}

TEST_F(OwnClasses, PowerlevelTestOnTheTimersTicks) {
  Send({0x73, 0x04, 0x00, 0x01, 0x00, 0x05}, kAsker);  // node 0: ignored
  EXPECT_TRUE(TakeRawFrames().empty());
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x00, 0x00, 0x00, 0x00}));

  Send({0x73, 0x04, 0x07, 0x03, 0x00, 0x03}, kAsker);
  EXPECT_EQ(m_->testFramesLeft, 3);
  EXPECT_EQ(m_->testNodeGid, 0x0107);
  EXPECT_EQ(m_->testPowerLevel, 3);
  EXPECT_EQ(TakeRawFrames(), std::vector<Bytes>{Frame(0x00, 0x17, {0x03})});

  m_->token = 50;
  TimerTickProcess();
  EXPECT_EQ(TakeRawFrames(), std::vector<Bytes>{Frame(0x00, 0xBE, {0x07, 0x00, 50})});
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x07, 0x02, 0x00, 0x02}));  // in progress
  EXPECT_EQ(m_->testStatus, 2);

  Send({0x73, 0x04, 0x08, 0x00, 0x00, 0x0A}, kAsker);  // during a test: ignored
  EXPECT_EQ(m_->testFramesLeft, 2);
  EXPECT_EQ(m_->testNodeGid, 0x0107);
  EXPECT_TRUE(TakeRawFrames().empty());

  TimerTickProcess();
  TimerTickProcess();
  EXPECT_EQ(TakeRawFrames(), (std::vector<Bytes>{Frame(0x00, 0xBE, {0x07, 0x00, 51}), Frame(0x00, 0xBE, {0x07, 0x00, 52}),
                                                 Frame(0x00, 0x17, {0x00})}));
  EXPECT_EQ(m_->testFramesLeft, 0);
  TimerTickProcess();  // nothing more
  EXPECT_TRUE(TakeRawFrames().empty());
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x07, 0x00, 0x00, 0x00}));  // nothing acknowledged

  // The last frame's callback (status 0) arrives after the restore.
  Dispatch(m_, Frame(0x00, 0xBE, {52, 0x00}), 0x0107);
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x07, 0x01, 0x00, 0x00}));
  EXPECT_EQ(m_->testStatus, 1);

  // An acknowledgement that comes before the last tick counts too; a new test starts from none.
  Send({0x73, 0x04, 0x07, 0x03, 0x00, 0x02}, kAsker);
  m_->token = 60;
  TimerTickProcess();
  Dispatch(m_, Frame(0x00, 0xBE, {60, 0x00}), 0x0107);
  TimerTickProcess();
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x07, 0x01, 0x00, 0x00}));
  Send({0x73, 0x04, 0x07, 0x03, 0x00, 0x01}, kAsker);
  TimerTickProcess();
  EXPECT_EQ(Ask({0x73, 0x05}), (Bytes{0x73, 0x06, 0x07, 0x00, 0x00, 0x00}));
}

namespace {

class PowerlevelOnSimulator : public SimModuleTest {
 protected:
  // Whether the module was asked to send `cmd` to `node` (a Send Data frame).
  bool SentTo(uint8_t node, const Bytes& cmd) const {
    for (const auto& f : sim_->received()) {
      if (f.size() < 7 + cmd.size() || f[3] != 0x13 || f[4] != node) continue;
      if (std::search(f.begin() + 6, f.end(), cmd.begin(), cmd.end()) != f.end()) return true;
    }
    return false;
  }
  // Answers go out from the quick job worker, played here.
  bool AnswerSent(RFDongle* m, uint8_t node, const Bytes& cmd) {
    return sim_->waitFor([&] {
      RunJobCycle(m, false);
      return SentTo(node, cmd);
    });
  }
};

}  // namespace

TEST_F(PowerlevelOnSimulator, TestFramesAreSentAcknowledgedAndReported) {
  zwsim::Node asker, other, target;
  asker.id = 2;
  other.id = 3;
  target.id = 7;
  for (const auto& n : {asker, other, target}) sim_->addNode(n);
  RFDongle* m = BringUp();
  ASSERT_TRUE(GetDeviceFromDongle(m, 0x0102));

  sim_->sendAppCommand(2, {0x73, 0x04, 0x07, 0x02, 0x00, 0x02});
  ASSERT_TRUE(sim_->waitFor([&] { return m->testFramesLeft == 2 && sim_->countFunc(0x17) == 1; }));
  TimerTickProcess();
  ASSERT_TRUE(sim_->waitFor([&] { return sim_->countFunc(0xBE) == 1; }));
  sim_->sendAppCommand(2, {0x73, 0x05});
  EXPECT_TRUE(AnswerSent(m, 2, {0x73, 0x06, 0x07, 0x02, 0x00, 0x01}));  // in progress, one frame left

  sim_->sendAppCommand(3, {0x73, 0x04, 0x03, 0x00, 0x00, 0x0A});  // during the test: ignored
  ASSERT_TRUE(sim_->waitFor([&] { return IsGetZWReceivedCmd(m, 0x0103, 0x73, 0x04) == 1; }));
  EXPECT_EQ(m->testFramesLeft, 1);
  TimerTickProcess();
  ASSERT_TRUE(sim_->waitFor([&] { return sim_->countFunc(0xBE) == 2 && sim_->countFunc(0x17) == 2; }));
  EXPECT_EQ(m->testNodeGid, 0x0107);
  ASSERT_TRUE(sim_->waitFor([&] { return m->testFramesAcked > 0; }));
  sim_->sendAppCommand(2, {0x73, 0x05});
  EXPECT_TRUE(AnswerSent(m, 2, {0x73, 0x06, 0x07, 0x01, 0x00, 0x00}));  // success

  std::vector<Bytes> radio;
  for (const auto& f : sim_->received())
    if (f.size() > 4 && (f[3] == 0x17 || f[3] == 0xBE)) radio.push_back(Bytes(f.begin() + 3, f.end() - 1));
  ASSERT_EQ(radio.size(), 4u);
  EXPECT_EQ(radio[0], (Bytes{0x17, 0x02}));  // the test's power level
  EXPECT_EQ(Bytes(radio[1].begin(), radio[1].begin() + 3), (Bytes{0xBE, 0x07, 0x00}));
  EXPECT_EQ(Bytes(radio[2].begin(), radio[2].begin() + 3), (Bytes{0xBE, 0x07, 0x00}));
  EXPECT_EQ(radio[3], (Bytes{0x17, 0x00}));  // restored
}
