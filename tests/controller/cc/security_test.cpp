// S0: AES, derived keys, OFB, CBC-MAC and whole encapsulations against OpenSSL EVP and published
// vectors; nonce lists and expiry; the dispatch of S0 frames built by the test (two-frame messages,
// nonce get with the message, forged, reused and stale nonces, the plain-command rule); the
// Network Key Set window of the gateway being included and the Verify it answers under the new key.
#include <future>
#include <tuple>

#include "cc/crc16_encap.h"
#include "cc/s0_crypto.h"
#include "cc/s0_nonces.h"
#include "cc/security.h"
#include "controller.h"
#include "core_fixture.h"
#include "jobs/timer.h"
#include "log_capture.h"
#include "model/device_model.h"
#include "s0_vectors.h"

using namespace sdktest;
using s0ref::Hex;
using s0ref::Key;

namespace {

constexpr uint8_t kNode = 5, kOther = 6, kOwn = 1;
constexpr uint16_t kGid = 0x0105;

Key KeyOf(const uint8_t* b) {
  Key k;
  memcpy(k.data(), b, 16);
  return k;
}
const Key kZero{};
const Key kFixed = [] {
  Key k;
  for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}();

class S0Crypto : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    m_->nodeid = kOwn;
  }
  void UseKey(const Key& k) {
    memcpy(m_->networkKey, k.data(), 16);
    UpdateAuthAndEncKey(m_);
  }
};

// The S0 frames of node 5 (and 6) as the dispatch meets them, with the nonces the gateway hands out
// read back from the Nonce Reports it queues.
class S0Dispatch : public S0Crypto {
 protected:
  void SetUp() override {
    S0Crypto::SetUp();
    OpenPort();
    UseKey(kFixed);
    for (uint8_t node : {kNode, kOther}) {
      DevInfoPtr d = AddNode(node);
      ChInfoPtr b = GetBaseChannel(d);
      b->functype = 23;
      b->secure = 1;
      b->securityCmdClassList[0] = 0x25;
    }
    base_ = GetBaseChannel(GetDeviceFromDongle(m_, kGid));
  }
  void Send(const Bytes& cmd, uint8_t node = kNode) {
    Dispatch(m_, AppCmd(node, cmd), GetGlobalDeviceID(m_->id, node));
  }
  // The command bytes of the frames queued to `node` since the last call, taken off the queue.
  std::vector<Bytes> TakeSent(uint8_t node) {
    std::vector<Bytes> out;
    std::lock_guard<std::mutex> g(m_->sendLock);
    for (auto it = m_->sendQueue.begin(); it != m_->sendQueue.end();) {
      const auto& f = (*it)->frame;  // SOF LEN type 0x13 node length command... options callback checksum
      if (f.size() > 6 && f[3] == 0x13 && f[4] == node) {
        out.emplace_back(f.begin() + 6, f.begin() + 6 + f[5]);
        it = m_->sendQueue.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  // Asks the gateway for a nonce as `node` and returns the one its Nonce Report carries.
  Bytes NonceFor(uint8_t node = kNode) {
    Send({0x98, 0x40}, node);
    return LastNonceReport(node);
  }
  Bytes LastNonceReport(uint8_t node) {
    Bytes nonce;
    for (const auto& c : TakeSent(node))
      if (c.size() == 10 && c[0] == 0x98 && c[1] == 0x80) nonce.assign(c.begin() + 2, c.end());
    EXPECT_EQ(nonce.size(), 8u) << "no Nonce Report to node " << int(node);
    if (nonce.empty()) nonce.assign(8, 0);
    return nonce;
  }
  Bytes Frame(const Bytes& receiver, const Bytes& payload, uint8_t seq = 0, uint8_t cmd = 0x81, uint8_t node = kNode,
              const Key& key = kFixed) {
    return s0ref::Encapsulate(key, cmd, Hex("0102030405060708"), receiver, node, kOwn, seq, payload);
  }
  std::vector<std::tuple<uint8_t, uint8_t>> Received(uint16_t gid = kGid) {
    std::lock_guard<std::mutex> g(m_->receivedListLock);
    std::vector<std::tuple<uint8_t, uint8_t>> out;
    for (const auto& r : m_->receivedList)
      if (r.gid == gid) out.emplace_back(r.commandClass, r.command);
    m_->receivedList.clear();
    return out;
  }
  ChInfoPtr base_;
};

}  // namespace

TEST_F(S0Crypto, AesMatchesPublishedVectors) {
  const struct {
    const char *key, *plain, *cipher;
  } rows[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "f69f2445df4f9b17ad2b417be66c3710", "7b0c785e27e8ad3f8223207104725dd4"},
  };
  for (const auto& r : rows) {
    Bytes out(16);
    ASSERT_EQ(S0AesEncrypt(Hex(r.key).data(), Hex(r.plain).data(), out.data()), 1);
    EXPECT_EQ(out, Hex(r.cipher)) << r.key;
  }
}

TEST_F(S0Crypto, DerivedKeysMatchOpenSsl) {
  for (const Key& k : {kZero, kFixed}) {
    UseKey(k);
    const S0Keys keys = S0CopyKeys(m_);
    EXPECT_EQ(KeyOf(keys.authKey), s0ref::AuthKey(k));
    EXPECT_EQ(KeyOf(keys.encKey), s0ref::EncKey(k));
    EXPECT_EQ(KeyOf(keys.inclusionAuthKey), s0ref::AuthKey(kZero));
    EXPECT_EQ(KeyOf(keys.inclusionEncKey), s0ref::EncKey(kZero));
  }
  // Under the all-zero key the network keys are the inclusion keys.
  UseKey(kZero);
  const S0Keys zero = S0CopyKeys(m_);
  EXPECT_EQ(0, memcmp(zero.authKey, zero.inclusionAuthKey, 16));
  EXPECT_EQ(0, memcmp(zero.encKey, zero.inclusionEncKey, 16));
}

TEST_F(S0Crypto, OfbAndCbcMacMatchOpenSsl) {
  UseKey(kFixed);
  NonceRecord rec;
  const Bytes iv = Hex("00112233445566778899aabbccddeeff");
  memcpy(rec.iv, iv.data(), 16);
  uint8_t ivHeader[kS0IvHeaderSize];
  memcpy(ivHeader, iv.data(), 16);
  const uint8_t header[4] = {0x81, 0x05, 0x01, 0x00};
  for (size_t n : {0, 1, 12, 13, 16, 17, 40}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int inclusion : {0, 1}) {
      const Key& key = inclusion ? kZero : kFixed;
      Bytes ofb = data;
      ASSERT_EQ(DecryptPayload(m_, &rec, ofb.data(), n, inclusion), 1);
      EXPECT_EQ(ofb, n ? s0ref::Ofb(s0ref::EncKey(key), iv.data(), data) : Bytes{}) << n;
      memcpy(ivHeader + 16, header, 4);
      ivHeader[19] = static_cast<uint8_t>(n);
      const uint8_t h[4] = {0x81, 0x05, 0x01, static_cast<uint8_t>(n)};
      Bytes framed = data;
      framed.resize(n + 1 + 8, 0);
      ASSERT_EQ(MakeAuthTag(m_, ivHeader, framed.data(), n, inclusion), 1);
      EXPECT_EQ(Bytes(framed.begin() + n + 1, framed.end()), s0ref::CbcMac(s0ref::AuthKey(key), iv.data(), h, data))
          << n;
      EXPECT_EQ(VerifyAuthTag(m_, ivHeader, framed.data(), n, inclusion), 1);
      EXPECT_EQ(VerifyAuthTag(m_, ivHeader, framed.data(), n, 1 - inclusion), 0);
      framed.back() ^= 0x01;
      EXPECT_EQ(VerifyAuthTag(m_, ivHeader, framed.data(), n, inclusion), 0);
    }
  }
}

TEST_F(S0Crypto, KeysAreCreatedWhenMissingAndNeverAllZero) {
  memset(m_->networkKey, 0, 16);
  EXPECT_EQ(CheckNetworkKeyValid(m_), 0);
  LoadNetworkKey(m_, 0);
  EXPECT_EQ(CheckNetworkKeyValid(m_), 1);
  const Key first = KeyOf(m_->networkKey);
  EXPECT_NE(first, kZero);
  EXPECT_EQ(KeyOf(S0CopyKeys(m_).authKey), s0ref::AuthKey(first));
  // A valid key is kept; a new one differs.
  LoadNetworkKey(m_, 1);
  EXPECT_EQ(KeyOf(m_->networkKey), first);
  CreateNewNetworkKey(m_);
  UpdateAuthAndEncKey(m_);
  EXPECT_NE(KeyOf(m_->networkKey), first);
  EXPECT_EQ(S0CopyKeys(m_).networkKeyValid, 1);
}

TEST_F(S0Crypto, NonceRecordsAreReplacedAndExpire) {
  uint8_t a[8], b[8];
  ASSERT_EQ(GetSecurityDecryptNewNonce(m_, kNode, a), 1);
  ASSERT_EQ(GetSecurityDecryptNewNonce(m_, kNode, b), 1);
  EXPECT_NE(0, memcmp(a, b, 8));
  {
    std::lock_guard<std::mutex> g(m_->s0.decryptNonceList.lock);
    ASSERT_EQ(m_->s0.decryptNonceList.records.size(), 1u);
    const NonceRecord* r = CommonGetNoncePointByNode(m_->s0.decryptNonceList, kNode);
    ASSERT_TRUE(r);
    EXPECT_EQ(0, memcmp(r->ownNonce, b, 8));
    EXPECT_EQ(0, memcmp(r->iv, b, 8));
    EXPECT_EQ(r->lifetime, 100);
  }
  const uint8_t peer[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(SaveSecurityEncryptNewNonce(m_, kNode, peer), 1);
  dravon::test::LogCapture log;
  for (int i = 0; i < 99; ++i) NonceProcess(m_);
  EXPECT_EQ(m_->s0.decryptNonceList.records.size(), 1u);
  EXPECT_EQ(m_->s0.encryptNonceList.records.size(), 1u);
  NonceProcess(m_);
  EXPECT_TRUE(m_->s0.decryptNonceList.records.empty());
  EXPECT_TRUE(m_->s0.encryptNonceList.records.empty());
  EXPECT_TRUE(log.has(2, "RemoveExpireNonce Remove Nonce nid:5\n"));
}

TEST_F(S0Crypto, EncapsulationMatchesOpenSslAndUsesANonceOnce) {
  UseKey(kFixed);
  const Bytes receiver = Hex("a1a2a3a4a5a6a7a8");
  struct Row {
    const char* name;
    Bytes payload;
    uint8_t command, sequence;
    const Key& key;
  };
  const Row rows[] = {
      {"switch set", {0x25, 0x01, 0xFF}, 0x81, 0x00, kFixed},
      {"first of two", Bytes(26, 0x33), 0xC1, 0x13, kFixed},
      {"network key set under the inclusion key", {0x98, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       0x81, 0x00, kZero},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CmdInfo out;
    EXPECT_EQ(EncryptDataInAes(m_, r.command, r.sequence, r.payload.data(), static_cast<int>(r.payload.size()), kGid,
                               kOwn, &out),
              0);  // no nonce from the node yet
    ASSERT_EQ(SaveSecurityEncryptNewNonce(m_, kNode, receiver.data()), 1);
    ASSERT_EQ(EncryptDataInAes(m_, r.command, r.sequence, r.payload.data(), static_cast<int>(r.payload.size()), kGid,
                               kOwn, &out),
              1);
    const Bytes got(out.data, out.data + out.length);
    ASSERT_EQ(got.size(), r.payload.size() + 20);
    const Bytes sender(got.begin() + 2, got.begin() + 10);
    EXPECT_EQ(got, s0ref::Encapsulate(r.key, r.command, sender, receiver, kOwn, kNode, r.sequence, r.payload));
    // The node's nonce served that frame.
    EXPECT_EQ(EncryptDataInAes(m_, r.command, r.sequence, r.payload.data(), static_cast<int>(r.payload.size()), kGid,
                               kOwn, &out),
              0);
    RemoveEncryptNonce(m_, kNode);
  }
}

TEST_F(S0Dispatch, FrameUnderTheGivenNonceIsHandledOnce) {
  const Bytes nonce = NonceFor();
  ASSERT_EQ(nonce.size(), 8u);
  Received();
  const Bytes frame = Frame(nonce, {0x25, 0x03, 0xFF});
  Send(frame);
  EXPECT_EQ(base_->basicValue, 0xFF);
  EXPECT_EQ(Received(), (std::vector<std::tuple<uint8_t, uint8_t>>{{0x25, 0x03}}));
  // The same frame again: its nonce is spent.
  base_->basicValue = 0;
  Send(frame);
  EXPECT_EQ(base_->basicValue, 0);
  EXPECT_TRUE(Received().empty());
}

TEST_F(S0Dispatch, ForgedStaleReplacedAndShortFramesAreDropped) {
  struct Row {
    const char* name;
    std::function<Bytes()> make;
  };
  const Row rows[] = {
      {"forged MAC", [this] {
         Bytes f = Frame(NonceFor(), {0x25, 0x03, 0xFF});
         f.back() ^= 0x80;
         return f;
       }},
      {"changed ciphertext", [this] {
         Bytes f = Frame(NonceFor(), {0x25, 0x03, 0xFF});
         f[11] ^= 0x01;
         return f;
       }},
      {"wrong key", [this] { return Frame(NonceFor(), {0x25, 0x03, 0xFF}, 0, 0x81, kNode, kZero); }},
      {"stale nonce", [this] {
         Bytes n = NonceFor();
         for (int i = 0; i < 100; ++i) NonceProcess(m_);
         return Frame(n, {0x25, 0x03, 0xFF});
       }},
      {"replaced nonce", [this] {
         Bytes n = NonceFor();
         Bytes newer = NonceFor();
         if (newer[0] == n[0]) n = newer, newer = NonceFor();  // identifiers must differ
         return Frame(n, {0x25, 0x03, 0xFF});
       }},
      {"nonce of another node", [this] { return Frame(NonceFor(kOther), {0x25, 0x03, 0xFF}); }},
      {"longer than any command", [this] {
         Bytes big(140, 0x03);
         big[0] = 0x25;
         return Frame(NonceFor(), big);
       }},
      {"shorter than its fields", [this] {
         Bytes f = Frame(NonceFor(), {});
         f.erase(f.begin() + 10);  // no sequence header left
         return f;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes f = r.make();
    Received();
    base_->basicValue = 0;
    Send(f);
    EXPECT_EQ(base_->basicValue, 0);
    EXPECT_TRUE(Received().empty());
  }
}

TEST_F(S0Dispatch, TwoFrameMessageIsJoinedOnceAndStrangersAreDropped) {
  Bytes first(40);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  first[0] = 0x25;
  first[1] = 0x03;
  first[2] = 0x42;
  const Bytes part1(first.begin(), first.begin() + 26), part2(first.begin() + 26, first.end());
  struct Row {
    const char* name;
    uint8_t secondNode, secondCounter;
    bool delivered;
  };
  const Row rows[] = {{"same node and counter", kNode, 3, true},
                      {"another counter", kNode, 4, false},
                      {"another node", kOther, 3, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    base_->basicValue = 0;
    // First frame with a nonce request: the gateway answers with the nonce for the second.
    Send(Frame(NonceFor(), part1, 0x13, 0xC1));
    const Bytes second = LastNonceReport(kNode);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(base_->basicValue, 0);
    Received();
    const Bytes nonce = r.secondNode == kNode ? second : NonceFor(kOther);
    Send(Frame(nonce, part2, static_cast<uint8_t>(0x30 | r.secondCounter), 0x81, r.secondNode), r.secondNode);
    EXPECT_EQ(base_->basicValue, r.delivered ? 0x42 : 0);
    EXPECT_EQ(Received().size(), r.delivered ? 1u : 0u);
    RemoveNonceByNode(m_->s0.decryptNonceList, kNode);
  }
}

TEST_F(S0Dispatch, NonceGetWithMessageIsAnsweredAndTheNewNonceServesTheNextFrame) {
  Send(Frame(NonceFor(), {0x25, 0x03, 0x11}, 0, 0xC1));
  EXPECT_EQ(base_->basicValue, 0x11);
  const Bytes next = LastNonceReport(kNode);
  ASSERT_EQ(next.size(), 8u);
  Send(Frame(next, {0x25, 0x03, 0x22}));
  EXPECT_EQ(base_->basicValue, 0x22);
}

TEST_F(S0Dispatch, FirstFrameOfAHundredBytesIsDropped) {
  Bytes big(99, 0x25);
  big[1] = 0x03;
  Send(Frame(NonceFor(), big, 0x11, 0xC1));  // encrypted part of 100 bytes
  const Bytes next = LastNonceReport(kNode);
  Received();
  Send(Frame(next, {0x00}, 0x31));
  EXPECT_EQ(base_->basicValue, 0);
  EXPECT_TRUE(Received().empty());
}

TEST_F(S0Dispatch, PlainCommandOfASecureClassIsDropped) {
  DevInfoPtr dev = GetDeviceFromDongle(m_, kGid);
  ChInfoPtr ep2 = CreateChannelToDevice(dev.get(), 2);
  ep2->functype = 23;
  ep2->secure = 1;
  ep2->securityCmdClassList[0] = 0x25;
  struct Row {
    const char* name;
    Bytes cmd;
    bool handled;
  };
  const Row rows[] = {
      {"plain report of a secure class", {0x25, 0x03, 0xFF}, false},
      {"plain report in a CRC-16 envelope", {0x56, 0x01, 0x25, 0x03, 0xFF, 0x00, 0x00}, false},
      {"plain report to a secure end point", Encap(2, {0x25, 0x03, 0xFF}), false},
      {"plain class not in the secure list", {0x20, 0x03, 0xFF}, true},
      {"Security itself", {0x98, 0x03, 0x00, 0x25}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes cmd = r.cmd;
    if (cmd[0] == 0x56) {
      const uint16_t crc = ZW_CreateCrc16(cmd.data(), cmd.size() - 2, nullptr, 0);
      cmd[cmd.size() - 2] = static_cast<uint8_t>(crc >> 8);
      cmd[cmd.size() - 1] = static_cast<uint8_t>(crc);
    }
    Received();
    Send(cmd);
    EXPECT_EQ(Received().size(), r.handled ? 1u : 0u);
  }
  base_->crc16 = 0;  // the envelope asked for CRC-16 answers
  // The same, encrypted: the mark travels through the multi-channel unwrapping.
  Send(Frame(NonceFor(), Encap(2, {0x25, 0x03, 0x44})));
  EXPECT_EQ(ep2->basicValue, 0x44);
}

TEST_F(S0Dispatch, SupportReportFillsTheSecureListAndVerifyEndsTheInclusion) {
  Send(Frame(NonceFor(), {0x98, 0x03, 0x00, 0x25, 0x26, 0x70}));
  EXPECT_EQ(Bytes(base_->securityCmdClassList, base_->securityCmdClassList + 4), (Bytes{0x25, 0x26, 0x70, 0x00}));
  m_->s0IncludeState = 1;
  m_->s0IncludeNode = kOther;
  Send(Frame(NonceFor(), {0x98, 0x07}));
  EXPECT_EQ(m_->s0IncludeState, 1);  // not the node being included
  m_->s0IncludeNode = kNode;
  Send(Frame(NonceFor(), {0x98, 0x07}));
  EXPECT_EQ(m_->s0IncludeState, 2);
}

// The gateway being included: node 5 is the including controller, not yet marked secure.
TEST_F(S0Dispatch, NetworkKeySetIsTakenOnlyInItsWindowFromTheIncludingNode) {
  const Key newKey = [] {
    Key k;
    for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(0x10 + i);
    return k;
  }();
  Bytes keySet = {0x98, 0x06};
  keySet.insert(keySet.end(), newKey.begin(), newKey.end());
  for (uint8_t node : {kNode, kOther})
    GetBaseChannel(GetDeviceFromDongle(m_, GetGlobalDeviceID(m_->id, node)))->secure = 0;
  auto offer = [&](uint8_t node, const Key& under) {
    Send(Frame(NonceFor(node), keySet, 0, 0x81, node, under), node);
    TakeJobs(false);
  };
  auto keyUnchanged = [&] { return KeyOf(m_->networkKey) == kFixed && m_->securityConverted == 0; };

  offer(kNode, kZero);  // no learn mode
  EXPECT_TRUE(keyUnchanged());
  S0LearnModeChanged(m_, 1);
  offer(kNode, kZero);  // no Scheme Get answered yet
  EXPECT_TRUE(keyUnchanged());
  S0SchemeGetAnswered(m_, kNode);
  S0SchemeGetAnswered(m_, kOther);  // the first one answered stays the including node
  offer(kOther, kZero);
  EXPECT_TRUE(keyUnchanged());
  Send(keySet);  // plain
  EXPECT_TRUE(keyUnchanged());
  // Under the network key (the channel marked secure): not a key offer.
  base_->secure = 1;
  offer(kNode, kFixed);
  EXPECT_TRUE(keyUnchanged());
  base_->secure = 0;
  // Anything but Network Key Set under the inclusion key is dropped.
  const Bytes basic = Frame(NonceFor(), {0x20, 0x03, 0x01}, 0, 0x81, kNode, kZero);
  Received();
  Send(basic);
  EXPECT_TRUE(Received().empty());
  // Learn mode over: the window stays 10 s.
  S0LearnModeEnded(m_);
  for (int i = 0; i < 99; ++i) NonceProcess(m_);
  Send(Frame(NonceFor(), keySet, 0, 0x81, kNode, kZero));
  EXPECT_EQ(KeyOf(m_->networkKey), newKey);
  EXPECT_EQ(KeyOf(S0CopyKeys(m_).authKey), s0ref::AuthKey(newKey));
  EXPECT_EQ(base_->secure, 1);
  EXPECT_EQ(m_->securityConverted, 1);
  EXPECT_EQ(m_->securityProcessing, 10);
  // The first key closes the window.
  base_->secure = 0;
  Bytes other = keySet;
  other[2] ^= 0xFF;
  Send(Frame(NonceFor(), other, 0, 0x81, kNode, kZero));
  EXPECT_EQ(KeyOf(m_->networkKey), newKey);
  base_->secure = 1;

  // The Verify job answers under the new key once the node gave its nonce.
  auto jobs = TakeJobs(false);
  ASSERT_EQ(jobs.size(), 1u);
  std::shared_ptr<DongleJob> job(std::move(jobs[0]));
  auto done = std::async(std::launch::async, [&] {
    uint32_t keep = 0;
    CommonProcessJob(m_, job.get(), &keep);
  });
  Bytes nodeNonce = Hex("5152535455565758"), verify;
  for (int i = 0; i < 2000 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    for (const auto& c : TakeSent(kNode)) {
      if (c == Bytes{0x98, 0x40}) {
        Bytes report = {0x98, 0x80};
        report.insert(report.end(), nodeNonce.begin(), nodeNonce.end());
        Send(report);
      } else if (c.size() > 2 && c[1] == 0x81) {
        verify = c;
      }
    }
    clock_.wait_for_sleepers(1, std::chrono::milliseconds(5));
    clock_.advance(std::chrono::milliseconds(10));
  }
  done.get();
  for (const auto& c : TakeSent(kNode))
    if (c.size() > 2 && c[1] == 0x81) verify = c;
  ASSERT_FALSE(verify.empty());
  EXPECT_EQ(s0ref::Open(newKey, verify, nodeNonce, kOwn, kNode), (Bytes{0x00, 0x98, 0x07}));
}

TEST_F(S0Dispatch, WindowClosesTenSecondsAfterLearnMode) {
  Bytes keySet = {0x98, 0x06};
  keySet.resize(18, 0x77);
  base_->secure = 0;
  S0LearnModeChanged(m_, 1);
  S0SchemeGetAnswered(m_, kNode);
  S0LearnModeChanged(m_, 0);
  for (int i = 0; i < 100; ++i) NonceProcess(m_);
  EXPECT_EQ(S0NetworkKeySetAllowed(m_, kNode), 0);
  Send(Frame(NonceFor(), keySet, 0, 0x81, kNode, kZero));
  EXPECT_EQ(KeyOf(m_->networkKey), kFixed);
}

// The send side: a command of 26 bytes goes in one encapsulation (sequence byte 0), one of 27 in
// two (0x10 + c with a nonce request, then 0x30 + c under the nonce the node gave for the first).
TEST_F(S0Dispatch, LongCommandsAreSentInTwoFrames) {
  for (size_t length : {26, 27, 40}) {
    SCOPED_TRACE(length);
    CmdInfo cmd;
    FillZWaveCmdToApiInfo(&cmd, kGid, static_cast<int>(length), {0x25, 0x01});
    for (size_t i = 2; i < length; ++i) cmd.data[i] = static_cast<uint8_t>(i);
    const Bytes command(cmd.data, cmd.data + length);
    auto done = std::async(std::launch::async, [&] { return SendZWaveCmdInstantly(&cmd, 1); });
    const Bytes nonces[] = {Hex("6162636465666768"), Hex("7172737475767778")};
    std::vector<Bytes> opened;
    size_t given = 0;
    auto serve = [&] {
      for (const auto& c : TakeSent(kNode)) {
        if (c == Bytes{0x98, 0x40} || (c.size() > 2 && c[1] == 0xC1)) {
          if (c.size() > 2) opened.push_back(s0ref::Open(kFixed, c, nonces[given - 1], kOwn, kNode));
          ASSERT_LT(given, 2u);
          Bytes report = {0x98, 0x80};
          report.insert(report.end(), nonces[given].begin(), nonces[given].end());
          ++given;
          Send(report);
        } else if (c.size() > 2 && c[1] == 0x81) {
          opened.push_back(s0ref::Open(kFixed, c, nonces[given - 1], kOwn, kNode));
        }
      }
    };
    for (int i = 0; i < 2000 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
      serve();
      clock_.wait_for_sleepers(1, std::chrono::milliseconds(5));
      clock_.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done.get(), ZWAVE_SEND_CMD_RESULT_OK);
    serve();
    if (length < 27) {
      ASSERT_EQ(opened.size(), 1u);
      Bytes expect = {0x00};
      expect.insert(expect.end(), command.begin(), command.end());
      EXPECT_EQ(opened[0], expect);
    } else {
      ASSERT_EQ(opened.size(), 2u);
      ASSERT_FALSE(opened[0].empty());
      ASSERT_FALSE(opened[1].empty());
      const uint8_t c = opened[0][0] & 0x0F;
      EXPECT_EQ(opened[0][0], 0x10 | c);
      EXPECT_EQ(opened[1][0], 0x30 | c);
      Bytes joined(opened[0].begin() + 1, opened[0].end());
      EXPECT_EQ(joined.size(), 26u);
      joined.insert(joined.end(), opened[1].begin() + 1, opened[1].end());
      EXPECT_EQ(joined, command);
    }
  }
}
