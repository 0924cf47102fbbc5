// S0 frames built with OpenSSL EVP and sent by the simulated module on a pseudo-terminal, through
// the serial thread: a two-frame message with a nonce request is delivered once, a forged one and
// a frame under a spent nonce are not.
#include <gtest/gtest.h>

#include "cc/s0_crypto.h"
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
  size_t seen_ = 0;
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
