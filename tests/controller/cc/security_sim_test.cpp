// S0 frames built with OpenSSL EVP and sent by the simulated module on a pseudo-terminal, through
// the serial thread: a two-frame message with a nonce request is delivered once, a forged one and
// frames under a spent or stale nonce are not; the gateway being included takes the including
// node's Network Key Set and answers Verify under the new key.
#include <future>

#include <gtest/gtest.h>

#include "cc/s0_crypto.h"
#include "cc/security.h"
#include "jobs/jobs.h"
#include "s0_vectors.h"
#include "sim_fixture.h"

namespace {

constexpr uint8_t kNode = 5;
const s0ref::Key kKey = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

class S0Sim : public sdktest::SimModuleTest {
 protected:
  void SetUp() override {
    SimModuleTest::SetUp();
    zwsim::Node n;
    n.id = kNode;
    n.classes = {0x25, 0x98, 0x72, 0x86};
    sim_->addNode(n);
    m_ = BringUp();
    S0SetNetworkKey(m_, kKey.data());
    DevInfoPtr dev = GetDeviceFromDongle(m_, GetGlobalDeviceID(m_->id, kNode));
    ASSERT_TRUE(dev);
    base_ = GetBaseChannel(dev);
    base_->capability = 0x80;
    base_->functype = 23;
    base_->secure = 1;
    base_->securityCmdClassList[0] = 0x25;
  }
  // The nonce of the next Nonce Report the gateway sends to the node.
  s0ref::Bytes NextNonce() {
    s0ref::Bytes nonce;
    EXPECT_TRUE(sim_->waitFor([&] {
      const auto all = sim_->received();
      for (size_t i = seen_; i < all.size(); ++i) {
        const auto& f = all[i];
        if (f.size() > 16 && f[3] == 0x13 && f[4] == kNode && f[6] == 0x98 && f[7] == 0x80) {
          nonce.assign(f.begin() + 8, f.begin() + 16);
          seen_ = i + 1;
          return true;
        }
      }
      return false;
    }));
    return nonce;
  }
  // The command of the next frame the gateway sends to the node that starts with `head`.
  s0ref::Bytes NextSent(std::initializer_list<uint8_t> head) {
    s0ref::Bytes cmd;
    EXPECT_TRUE(sim_->waitFor([&] {
      const auto all = sim_->received();
      for (size_t i = sentSeen_; i < all.size(); ++i) {
        const auto& f = all[i];
        if (f.size() > 6 && f[3] == 0x13 && f[4] == kNode && std::equal(head.begin(), head.end(), f.begin() + 6)) {
          cmd.assign(f.begin() + 6, f.begin() + 6 + f[5]);
          sentSeen_ = i + 1;
          return true;
        }
      }
      return false;
    }));
    return cmd;
  }
  // Binary Switch Reports of the node handled so far (the received-command list has its lock).
  int Reports() {
    std::lock_guard<std::mutex> g(m_->receivedListLock);
    int n = 0;
    for (const auto& r : m_->receivedList)
      n += r.gid == GetGlobalDeviceID(m_->id, kNode) && r.commandClass == 0x25 && r.command == 0x03;
    return n;
  }
  s0ref::Bytes Frame(const s0ref::Bytes& nonce, uint8_t cmd, uint8_t seq, const s0ref::Bytes& payload) {
    return s0ref::Encapsulate(kKey, cmd, s0ref::Hex("1112131415161718"), nonce, kNode, m_->nodeid, seq, payload);
  }

  RFDongle* m_ = nullptr;
  ChInfoPtr base_;
  size_t seen_ = 0, sentSeen_ = 0;
};

}  // namespace

TEST_F(S0Sim, TwoFrameMessageOverTheSerialLink) {
  s0ref::Bytes report = {0x25, 0x03, 0x42};
  report.resize(30, 0x00);
  const s0ref::Bytes part1(report.begin(), report.begin() + 20), part2(report.begin() + 20, report.end());
  sim_->sendAppCommand(kNode, {0x98, 0x40});
  s0ref::Bytes nonce = NextNonce();
  ASSERT_EQ(nonce.size(), 8u);
  sim_->sendAppCommand(kNode, Frame(nonce, 0xC1, 0x15, part1));
  const s0ref::Bytes second = NextNonce();  // the answer to the nonce request of the first frame
  ASSERT_EQ(second.size(), 8u);
  // A forged second frame and one under the spent first nonce change nothing.
  s0ref::Bytes forged = Frame(second, 0x81, 0x35, part2);
  forged.back() ^= 1;
  sim_->sendAppCommand(kNode, forged);
  sim_->sendAppCommand(kNode, Frame(nonce, 0x81, 0x35, part2));
  sim_->sendAppCommand(kNode, Frame(second, 0x81, 0x35, part2));
  EXPECT_TRUE(sim_->waitFor([&] { return Reports() == 1; }));
  // The forged frame did not spend the nonce: the genuine one after it was taken; it is spent now.
  sim_->sendAppCommand(kNode, Frame(second, 0x81, 0x35, part2));
  sim_->sendAppCommand(kNode, {0x98, 0x40});
  ASSERT_EQ(NextNonce().size(), 8u);  // the serial thread has handled what came before
  EXPECT_EQ(Reports(), 1);
  UartControlThreadStop();  // the channel record is the serial thread's
  EXPECT_EQ(base_->basicValue, 0x42);
}

TEST_F(S0Sim, GatewayBeingIncludedTakesTheKeyAndVerifiesUnderIt) {
  const s0ref::Key zero{};
  s0ref::Key newKey;
  for (int i = 0; i < 16; ++i) newKey[i] = static_cast<uint8_t>(0xC0 + i);
  s0ref::Bytes keySet = {0x98, 0x06};
  keySet.insert(keySet.end(), newKey.begin(), newKey.end());
  base_->secure = 0;  // the including controller: not yet a secure channel
  S0LearnModeChanged(m_, 1);
  // The including node asks for the scheme; the quick worker answers and the node becomes the
  // including node.
  sim_->sendAppCommand(kNode, {0x98, 0x04, 0x00});
  auto quick = [&] {
    for (int i = 0; i < 300 && JobQueueSize(m_, false) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunJobCycle(m_, false);
  };
  quick();
  EXPECT_EQ(NextSent({0x98, 0x05}), (s0ref::Bytes{0x98, 0x05, 0x00}));
  ASSERT_EQ(S0NetworkKeySetAllowed(m_, kNode), 1);
  sim_->sendAppCommand(kNode, {0x98, 0x40});
  const s0ref::Bytes nonce = NextNonce();
  sim_->sendAppCommand(kNode, s0ref::Encapsulate(zero, 0x81, s0ref::Hex("2122232425262728"), nonce, kNode,
                                                 m_->nodeid, 0x00, keySet));
  // The Verify job asks the node for a nonce and sends Verify under the new key.
  auto verify = std::async(std::launch::async, quick);
  EXPECT_EQ(NextSent({0x98, 0x40}), (s0ref::Bytes{0x98, 0x40}));
  const s0ref::Bytes nodeNonce = s0ref::Hex("3132333435363738");
  s0ref::Bytes report = {0x98, 0x80};
  report.insert(report.end(), nodeNonce.begin(), nodeNonce.end());
  sim_->sendAppCommand(kNode, report);
  const s0ref::Bytes encapsulated = NextSent({0x98, 0x81});
  verify.get();
  EXPECT_EQ(s0ref::Open(newKey, encapsulated, nodeNonce, m_->nodeid, kNode), (s0ref::Bytes{0x00, 0x98, 0x07}));
  EXPECT_EQ(S0NetworkKeySetAllowed(m_, kNode), 0);  // the first key closed the window
  UartControlThreadStop();
  EXPECT_EQ(memcmp(m_->networkKey, newKey.data(), 16), 0);
  EXPECT_EQ(base_->secure, 1);
  EXPECT_EQ(m_->securityConverted, 1);
}

TEST_F(S0Sim, StaleNonceIsDropped) {
  sim_->sendAppCommand(kNode, {0x98, 0x40});
  const s0ref::Bytes nonce = NextNonce();
  for (int i = 0; i < 100; ++i) NonceProcess(m_);  // ten seconds of timer ticks
  sim_->sendAppCommand(kNode, Frame(nonce, 0x81, 0x00, {0x25, 0x03, 0x42}));
  sim_->sendAppCommand(kNode, {0x98, 0x40});
  const s0ref::Bytes fresh = NextNonce();  // the serial thread has handled the stale frame
  EXPECT_EQ(Reports(), 0);
  sim_->sendAppCommand(kNode, Frame(fresh, 0x81, 0x00, {0x25, 0x03, 0x42}));
  EXPECT_TRUE(sim_->waitFor([&] { return Reports() == 1; }));
}
