// The tunnel set-up and the tunnel on a manual clock, with transports that hand bytes from one end
// to the other without sockets: which connectors start when, the offers and the choice, the
// time-out and its relay fall-back, malformed key-exchange packets, and the encrypted frames with
// their padding rules and keep-alives.
#include <gtest/gtest.h>

#include <jansson.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base_packet.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "control_records.h"
#include "dravon/clock.h"
#include "instance_param.h"
#include "loop_fixture.h"
#include "recording_client.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::frame_of;
using test::RecordingClient;

P2PParamPtr params(uint32_t peerTypes, std::vector<std::string> locals = {}) {
  auto p = alloc_p2pparam();
  SetP2PClientParam(p.get(), "srv_p2pclient", "srv", "", "", "", "", "", "", "127.0.0.1", 9, "127.0.0.1", 9);
  p->PeerConnectionTypes = peerTypes;
  p->LocalIPs = std::move(locals);
  return p;
}

struct Delivered {
  CPacketDataHeader header;
  std::optional<std::string> payload;  // none: the frame had no ciphertext
};

// The owner of one side, as the host and client roles are: on success the set-up becomes a tunnel
// and is freed.
struct Owner {
  ConnTunnelClient* initiator = nullptr;
  ConnTunnelServer* answerer = nullptr;
  ConnTunnelPtr tunnel;
  bool keep = false;  // on success only count, keeping the set-up as it is
  int successes = 0;
  int failures = 0;
  std::string record;
  std::vector<Delivered> delivered;

  ~Owner() {
    free_ConnTunnelClient(initiator);
    free_ConnTunnelServer(answerer);
  }
  static void data(void* self, const CPacketDataHeader* h, const uint8_t* p, size_t n) {
    Delivered d{*h, std::nullopt};
    if (p) d.payload = std::string(reinterpret_cast<const char*>(p), n);
    static_cast<Owner*>(self)->delivered.push_back(d);
  }
  void take(ConnTunnelBase* setup) {
    tunnel.reset(alloc_ConnTunnel(setup->loop, setup));
    ASSERT_NE(tunnel, nullptr);
    setDealWithPacketDataCB(tunnel.get(), data, this);
  }
  static void initiated(void* self, ConnTunnelClient* t, const uint8_t* record) {
    auto* o = static_cast<Owner*>(self);
    o->record.assign(reinterpret_cast<const char*>(record), kConnectResultSize);
    ++o->successes;
    if (o->keep) return;
    o->take(t);
    free_ConnTunnelClient(t);
    o->initiator = nullptr;
  }
  static void initiateFailed(void* self, ConnTunnelClient*, const uint8_t* record) {
    auto* o = static_cast<Owner*>(self);
    ++o->failures;
    o->record.assign(reinterpret_cast<const char*>(record), kConnectResultSize);
  }
  static void answered(void* self, ConnTunnelServer* t) {
    auto* o = static_cast<Owner*>(self);
    ++o->successes;
    if (o->keep) return;
    o->take(t);
    free_ConnTunnelServer(t);
    o->answerer = nullptr;
  }
  static void answerFailed(void* self, ConnTunnelServer*) { ++static_cast<Owner*>(self)->failures; }

  void connect(P2PParamPtr p, int32_t timeout, uv_loop_t* loop) {
    initiator = alloc_ConnTunnelClient(loop, std::move(p));
    ASSERT_NE(initiator, nullptr);
    tryConnect(initiator, timeout, initiated, initiateFailed, this);
  }
  void listen(P2PParamPtr p, int32_t timeout, uv_loop_t* loop) {
    answerer = alloc_ConnTunnelServer(loop, std::move(p), nullptr, nullptr);
    ASSERT_NE(answerer, nullptr);
    tryListen(answerer, timeout, answered, answerFailed, this);
  }
};

// A transport handed to a set-up, with a flag that tells when the set-up freed it.
struct Transport {
  RecordingClient* client = new RecordingClient;
  bool gone = false;
  bool given = false;
  Transport() { client->gone = &gone; }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport() {
    if (gone) return;
    client->gone = nullptr;
    if (!given) delete client;
  }
  ReliableClientPtr give() {
    given = true;
    return ReliableClientPtr(client);
  }
  // The frames sent so far, as (command, clear payload).
  std::vector<std::pair<uint32_t, std::string>> sentFrames() const {
    RecordingClient reader;
    test::Received got;
    got.attach(&reader);
    dealwithIncomingData(&reader, reinterpret_cast<const uint8_t*>(client->sent.data()), client->sent.size());
    return got.frames;
  }
};

class Setup : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    ResetInstanceConfig();
    dravon::Clock::install(&clock_);
    level_ = s_nP2PLogLevel.load();
  }
  void TearDown() override {
    s_nP2PLogLevel = level_;
    ResetInstanceConfig();
    settle();
    dravon::Clock::install(nullptr);
    Loop::TearDown();
  }
  // Moves the manual clock and lets the kit's timers see it.
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    for (int i = 0; i < 5; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
  }
  // An initiator and an answerer joined by one transport each, exchanged to the end.
  void exchange(Owner& a, Owner& b) {
    a.connect(params(0), 10000, &loop_);
    b.listen(params(0), 10000, &loop_);
    ASSERT_EQ(onReliableClientReady(a.initiator, ta_.give(), kConnDirectTCP), 1);
    ASSERT_EQ(onReliableClientReady(b.answerer, tb_.give(), kConnDirectTCP), 1);
    ta_.client->deliver(tb_.client);
    ASSERT_EQ(b.successes, 1);
    tb_.client->deliver(ta_.client);
    ASSERT_EQ(a.successes, 1);
  }
  static void fix_keys(const char* hostJson, const char* clientJson) {
    json_t* host = json_loads(hostJson, 0, nullptr);
    json_t* client = json_loads(clientJson, 0, nullptr);
    Host_parseJSONObject(host);
    Client_parseJSONObject(client);
    json_decref(host);
    json_decref(client);
  }

  dravon::ManualClock clock_;
  Transport ta_, tb_;
  int level_ = 0;
};

TEST_F(Setup, KeyExchangeAgreesAndFramesCrossBothWays) {
  Owner a, b;
  exchange(a, b);
  ASSERT_TRUE(a.tunnel && b.tunnel);
  EXPECT_EQ(GetConnTunnelInfomation(a.tunnel.get())->m_nP2PType, kConnDirectTCP);
  EXPECT_STREQ(GetConnTunnelInfomation(a.tunnel.get())->m_strP2PServerID, "srv");
  EXPECT_STREQ(GetConnTunnelInfomation(a.tunnel.get())->m_strP2PClientID, "srv_p2pclient");
  EXPECT_STREQ(GetConnTunnelInfomation(b.tunnel.get())->m_strP2PServerID, "srv");
  // The record is the server id with its NUL, then zeros.
  EXPECT_EQ(a.record, std::string("srv") + std::string(kConnectResultSize - 3, '\0'));
  EXPECT_EQ(getActiveSendBufferSize(a.tunnel.get()), 8192);
  EXPECT_EQ(std::memcmp(a.tunnel->cipher->iv, b.tunnel->cipher->iv, 16), 0);

  // Frame sizes and the way back, for payloads around the block size.
  struct Case {
    size_t n;
    size_t frame;
  } cases[] = {{0, 32}, {3, 32}, {15, 32}, {16, 48}, {17, 48}, {31, 48}, {32, 64}, {1000, 1024}};
  uint32_t id = 1;
  for (const auto& c : cases) {
    std::string payload(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) payload[i] = static_cast<char>(i * 7 + c.n);
    CPacketDataHeader h{id, static_cast<int32_t>(id) - 3, DIRECTION_FROM_LISTENER, 40000, 80, 0};
    SendRawDataByTunnel(a.tunnel.get(), h, reinterpret_cast<const uint8_t*>(payload.data()), c.n);
    auto frames = ta_.sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, PACKET_CMD_DATA);
    EXPECT_EQ(frames[0].second.size(), c.frame) << c.n;
    ta_.client->deliver(tb_.client);
    ASSERT_EQ(b.delivered.size(), id) << c.n;
    const Delivered& d = b.delivered.back();
    EXPECT_EQ(d.header.requestId, id);
    EXPECT_EQ(d.header.sequence, static_cast<int32_t>(id) - 3);
    EXPECT_EQ(d.header.direction, DIRECTION_FROM_LISTENER);
    EXPECT_EQ(d.header.fromPort, 40000);
    EXPECT_EQ(d.header.toPort, 80);
    EXPECT_EQ(d.payload, payload) << c.n;
    ++id;
  }
  CPacketDataHeader back{9, 0, DIRECTION_FROM_SERVICE, 80, 40000, 0};
  SendRawDataByTunnel(b.tunnel.get(), back, reinterpret_cast<const uint8_t*>("pong"), 4);
  tb_.client->deliver(ta_.client);
  ASSERT_EQ(a.delivered.size(), 1u);
  EXPECT_EQ(a.delivered[0].payload, "pong");
  EXPECT_EQ(a.delivered[0].header.direction, DIRECTION_FROM_SERVICE);

  // One IV per tunnel: equal header and payload give equal frames.
  SendRawDataByTunnel(b.tunnel.get(), back, reinterpret_cast<const uint8_t*>("pong"), 4);
  SendRawDataByTunnel(b.tunnel.get(), back, reinterpret_cast<const uint8_t*>("pong"), 4);
  auto twice = tb_.sentFrames();
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].second, twice[1].second);

  // Other packets: keep-alives are only logged, access notices reach their callback.
  struct Access {
    int calls = 0;
    std::string payload;
  } access;
  setListenAccessCB(b.tunnel.get(), [](void* self, CBasePacket* p) {
    auto* a = static_cast<Access*>(self);
    ++a->calls;
    a->payload.assign(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p));
  }, &access);
  SendPacketByTunnel(a.tunnel.get(), PACKET_CMD_ONACCESS, 8, "\x50\x00\x00\x00\x01\x00\x00\x00");
  SendPacketByTunnel(a.tunnel.get(), PACKET_CMD_ALIVE, 0, nullptr);
  SendPacketByTunnel(a.tunnel.get(), 42, 2, "xy");
  ta_.client->deliver(tb_.client);
  EXPECT_EQ(access.calls, 1);
  EXPECT_EQ(access.payload, std::string("\x50\x00\x00\x00\x01\x00\x00\x00", 8));
  EXPECT_EQ(b.delivered.size(), 8u);
  EXPECT_EQ(tb_.gone, false);
}

TEST_F(Setup, BadFramesAreDroppedWithTheirLogLinesAndTheTunnelStaysUp) {
  Owner a, b;
  exchange(a, b);
  s_nP2PLogLevel = 6;
  const aescipher* cipher = b.tunnel->cipher.get();
  const std::string header("\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x50\x00\x51\x00\x00\x00", 16);
  auto encrypted = [&](std::string plain) {
    Cipher_Encrypt(cipher, reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(plain.data()),
                   static_cast<int32_t>(plain.size()));
    return header + plain;
  };
  const std::string padding2 = "[P2PProxy][CPacketData][RemovePadding] nPaddingLength=";
  const std::string padding3 = "[error][P2PProxy][CPacketData][RemovePadding] error -3  padding data is not matched\n";
  const std::string depacketize = "[error][ConnTunnel][CheckP2PSocket] DePacketizeData error\n";
  struct Case {
    const char* what;
    std::string frame;
    std::string log;
  } cases[] = {
      {"last byte 0", encrypted(std::string(15, 'a') + '\0'),
       "[error]" + padding2 + "0 error -2 paddind data should between 1 ~ 16 \n" + depacketize},
      {"last byte 17", encrypted(std::string(31, 'a') + '\x11'),
       "[error]" + padding2 + "17 error -2 paddind data should between 1 ~ 16 \n" + depacketize},
      {"one wrong padding byte", encrypted(std::string(13, 'a') + "\x03\x02\x03"), padding3 + depacketize},
      {"shorter than the header", header.substr(0, 15), depacketize},
      {"ciphertext not whole blocks", header + std::string(17, 'x'),
       "[error][ConnTunnel][CheckP2PSocket] ciphertext of 17 bytes is not whole blocks\n" + depacketize},
  };
  for (const auto& c : cases) {
    std::string bytes = frame_of(PACKET_CMD_DATA, c.frame);
    testing::internal::CaptureStdout();
    dealwithIncomingData(tb_.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.what;
    EXPECT_TRUE(b.delivered.empty()) << c.what;
  }
  // A frame of the header alone arrives without a payload; the tunnel is still up for the next.
  std::string bytes = frame_of(PACKET_CMD_DATA, header) + frame_of(PACKET_CMD_DATA, encrypted(std::string(16, '\x10')));
  dealwithIncomingData(tb_.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(b.delivered.size(), 2u);
  EXPECT_EQ(b.delivered[0].payload, std::nullopt);
  EXPECT_EQ(b.delivered[0].header.fromPort, 0x50);
  EXPECT_EQ(b.delivered[0].header.toPort, 0x51);
  EXPECT_EQ(b.delivered[1].payload, std::string());
  EXPECT_EQ(tb_.client->disconnects, 0);
}

TEST_F(Setup, KeepAliveFirstAfter2000ThenEvery8000) {
  Owner a, b;
  exchange(a, b);
  ta_.client->sent.clear();
  struct Step {
    std::chrono::milliseconds advance;
    size_t alive;
  } steps[] = {{1999ms, 0}, {1ms, 1}, {7999ms, 1}, {1ms, 2}, {8000ms, 3}, {24000ms, 6}};
  size_t seen = 0;
  for (const auto& s : steps) {
    advance(s.advance);
    for (const auto& f : ta_.sentFrames()) {
      EXPECT_EQ(f.first, PACKET_CMD_ALIVE);
      EXPECT_TRUE(f.second.empty());
      ++seen;
    }
    ta_.client->sent.clear();
    EXPECT_EQ(seen, s.alive) << "after " << s.advance.count() << " ms more";
  }
  // The peer only logs what arrives.
  s_nP2PLogLevel = 6;
  SendPacketByTunnel(a.tunnel.get(), PACKET_CMD_ALIVE, 0, nullptr);
  testing::internal::CaptureStdout();
  ta_.client->deliver(tb_.client);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[info1][ConnTunnel][CheckP2PSocket] P2P socket recv alive packet\n");
}

// Which connectors start, and when: the initiating side ANDs its setting with the peer's mask, the
// answering side uses its own; with TCP hole punching allowed the others wait 4000 ms.
TEST_F(Setup, ConnectorsStartByMaskAndTheHoleHeadStart) {
  struct Case {
    bool initiating;
    int32_t own;
    uint32_t peer;
    bool directAtOnce;
    bool directAt4000;
  } cases[] = {
      {true, 15, 15, false, true}, {true, 15, 1, true, true},  {true, 1, 15, true, true},
      {true, 13, 3, true, true},   {true, 14, 15, false, false}, {true, 15, 0, false, false},
      {false, 15, 0, false, true}, {false, 1, 0, true, true},  {false, 2, 15, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.initiating ? "initiating" : "answering") << " own " << c.own << " peer "
                                    << c.peer);
    ASSERT_EQ(Config_SetP2PConnectionTypeConfig(c.own), 1);
    Owner o;
    if (c.initiating)
      o.connect(params(c.peer, {"127.0.0.1"}), 60000, &loop_);
    else
      o.listen(params(c.peer, {"127.0.0.1"}), 60000, &loop_);
    ConnTunnelBase* t = c.initiating ? static_cast<ConnTunnelBase*>(o.initiator) : o.answerer;
    const bool punching = (t->connectionMask() & kConnStunTCP) != 0;
    EXPECT_EQ(t->direct->server != nullptr, c.directAtOnce);
    advance(3999ms);
    EXPECT_EQ(t->direct->server != nullptr, c.directAtOnce);
    EXPECT_EQ(t->stunTCP != nullptr, true);
    advance(1ms);
    EXPECT_EQ(t->direct->server != nullptr, c.directAt4000);
    // The hole-punching connector is freed at the mark.
    EXPECT_EQ(t->stunTCP == nullptr, punching);
  }
}

TEST_F(Setup, EqualOffersOnEveryTransportAndTheFirstAnswerWins) {
  Owner a, b;
  a.connect(params(0), 10000, &loop_);
  b.listen(params(0), 10000, &loop_);
  Transport direct, punched, late;
  direct.client->peerIP = "192.168.1.20";
  direct.client->peerPort = 50000;
  punched.client->peerIP = "203.0.113.7";
  punched.client->peerPort = 61000;
  ASSERT_EQ(onReliableClientReady(a.initiator, direct.give(), kConnDirectTCP), 1);
  ASSERT_EQ(onReliableClientReady(a.initiator, punched.give(), kConnStunTCP), 1);
  auto first = direct.sentFrames(), second = punched.sentFrames();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].first, PACKET_CMD_KEYEXCHANGE);
  EXPECT_EQ(first[0].second.size(), kKeyExchangeOfferSize);
  EXPECT_EQ(first[0], second[0]);
  const std::string offer = first[0].second;
  const int64_t P = load_le64(offer.data()), G = load_le64(offer.data() + 8);
  EXPECT_LT(G, P);

  // The answerer takes the transport the offer came on; the peer's answer on the second transport
  // decides for the initiator, which closes the first.
  ASSERT_EQ(onReliableClientReady(b.answerer, tb_.give(), kConnStunTCP), 1);
  punched.client->deliver(tb_.client);
  ASSERT_EQ(b.successes, 1);
  tb_.client->deliver(punched.client);
  ASSERT_EQ(a.successes, 1);
  EXPECT_TRUE(direct.gone);
  EXPECT_FALSE(punched.gone);
  const TunnelInfo* info = GetConnTunnelInfomation(a.tunnel.get());
  EXPECT_EQ(info->m_nP2PType, kConnStunTCP);
  EXPECT_STREQ(info->m_strPeerAddress, "203.0.113.7:61000");
  EXPECT_EQ(getTunnelClient(a.tunnel.get()), punched.client);
  EXPECT_EQ(std::memcmp(a.tunnel->cipher->iv, b.tunnel->cipher->iv, 16), 0);
}

TEST_F(Setup, AnswersAreFirstComeAndLaterClientsAreRefused) {
  Owner a, b;
  a.keep = b.keep = true;
  a.connect(params(0), 10000, &loop_);
  b.listen(params(0), 10000, &loop_);
  // Two transports of one type both wait: the two ends of one direct path may be two connections.
  Transport one, two, other;
  ASSERT_EQ(onReliableClientReady(a.initiator, one.give(), kConnDirectTCP), 1);
  ASSERT_EQ(onReliableClientReady(a.initiator, two.give(), kConnDirectTCP), 1);
  ASSERT_EQ(onReliableClientReady(b.answerer, tb_.give(), kConnDirectTCP), 1);
  ASSERT_EQ(onReliableClientReady(b.answerer, other.give(), kConnDirectTCP), 1);
  // The offer on the answerer's second transport: it answers there and closes the other.
  two.client->deliver(other.client);
  ASSERT_EQ(b.successes, 1);
  EXPECT_TRUE(tb_.gone);
  EXPECT_EQ(b.answerer->chosen.get(), other.client);
  EXPECT_TRUE(b.answerer->candidates.empty());
  // A second offer on the chosen transport changes nothing.
  std::string again = frame_of(PACKET_CMD_KEYEXCHANGE, one.sentFrames()[0].second);
  dealwithIncomingData(other.client, reinterpret_cast<const uint8_t*>(again.data()), again.size());
  EXPECT_EQ(b.successes, 1);
  // Anything offered after the choice is refused and freed.
  Transport after;
  EXPECT_EQ(onReliableClientReady(b.answerer, after.give(), kConnDirectTCP), 0);
  EXPECT_TRUE(after.gone);
  std::string answer = other.client->sent;
  other.client->deliver(two.client);
  ASSERT_EQ(a.successes, 1);
  EXPECT_TRUE(one.gone);
  EXPECT_EQ(a.initiator->chosen.get(), two.client);
  EXPECT_EQ(a.initiator->info.m_nP2PType, kConnDirectTCP);
  // A late answer on the chosen transport is ignored.
  dealwithIncomingData(two.client, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
  EXPECT_EQ(a.successes, 1);
  EXPECT_EQ(std::memcmp(a.initiator->key, b.answerer->key, 16), 0);
}

TEST_F(Setup, TimeOutFailsOnceAndTheRelayGetsOneMorePeriod) {
  // No transport at all: one failure call with the record.
  {
    Owner o;
    o.connect(params(0), 5000, &loop_);
    advance(4999ms);
    EXPECT_EQ(o.failures, 0);
    advance(1ms);
    EXPECT_EQ(o.failures, 1);
    EXPECT_EQ(o.record, std::string("srv") + std::string(kConnectResultSize - 3, '\0'));
    advance(60000ms);
    EXPECT_EQ(o.failures, 1);
  }
  // A connected relay: taken at the time-out and offered to; without an answer the set-up fails one
  // period later, with one it completes on the relay.
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "silent");
    Owner a, b;
    Transport answering;
    a.connect(params(0), 5000, &loop_);
    Transport relayed;
    a.initiator->relay->connected = 1;
    a.initiator->relay->link = relayed.give();
    testing::internal::CaptureStdout();
    advance(5000ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Use relay instead client\n");
    EXPECT_EQ(a.failures, 0);
    auto offer = relayed.sentFrames();
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0].second.size(), kKeyExchangeOfferSize);
    if (answered) {
      b.listen(params(0), 5000, &loop_);
      ASSERT_EQ(onReliableClientReady(b.answerer, answering.give(), kConnRelay), 1);
      relayed.client->deliver(answering.client);
      answering.client->deliver(relayed.client);
      ASSERT_EQ(a.successes, 1);
      EXPECT_EQ(GetConnTunnelInfomation(a.tunnel.get())->m_nP2PType, kConnRelay);
    }
    advance(4999ms);
    EXPECT_EQ(a.failures, 0);
    advance(1ms);
    EXPECT_EQ(a.failures, answered ? 0 : 1);
    advance(20000ms);
    EXPECT_EQ(a.failures, answered ? 0 : 1);
  }
}

TEST_F(Setup, AnsweringSideTakesTheRelayAtItsTimeOutWithoutOffering) {
  Owner b;
  b.listen(params(0), 3000, &loop_);
  Transport relayed;
  b.answerer->relay->connected = 1;
  b.answerer->relay->link = relayed.give();
  testing::internal::CaptureStdout();
  advance(3000ms);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Use relay instead server\n");
  EXPECT_TRUE(relayed.client->sent.empty());
  EXPECT_EQ(b.failures, 0);
  advance(3000ms);
  EXPECT_EQ(b.failures, 1);
}

TEST_F(Setup, MalformedKeyExchangePacketsAreIgnoredBeforeAnyChoice) {
  s_nP2PLogLevel = 6;
  Owner b;
  b.listen(params(0), 10000, &loop_);
  Transport bad, good;
  ASSERT_EQ(onReliableClientReady(b.answerer, bad.give(), kConnDirectTCP), 1);
  ASSERT_EQ(onReliableClientReady(b.answerer, good.give(), kConnDirectTCP), 1);
  std::string offer(24, '\0');
  store_le64(offer.data(), 23);
  store_le64(offer.data() + 8, 5);
  store_le64(offer.data() + 16, 8);
  struct Case {
    uint32_t command;
    std::string payload;
    std::string log;
    bool freed;
  } cases[] = {
      {PACKET_CMD_KEYEXCHANGE, offer.substr(0, 23), "[warn][ConnTunnelServer][KeyExchange] offer of 23 bytes ignored\n", false},
      {PACKET_CMD_KEYEXCHANGE, offer + "x", "[warn][ConnTunnelServer][KeyExchange] offer of 25 bytes ignored\n", false},
      {PACKET_CMD_KEYEXCHANGE, "", "[warn][ConnTunnelServer][KeyExchange] offer of 0 bytes ignored\n", false},
      {PACKET_CMD_DATA, offer, "[warn][ConnTunnelServer][CheckP2PSocket] P2P socket recv unknown packet\n", false},
      {PACKET_CMD_KEYEXCHANGE, std::string(1, '\x01') + std::string(7, '\0') + offer.substr(8),
       "[warn][ConnTunnelServer][KeyExchange] offered modulus 1 refused\n", true},
  };
  for (const auto& c : cases) {
    std::string bytes = frame_of(c.command, c.payload);
    testing::internal::CaptureStdout();
    dealwithIncomingData(bad.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    EXPECT_EQ(bad.gone, c.freed);
    EXPECT_EQ(b.successes, 0);
  }
  EXPECT_TRUE(bad.gone);
  // A sound offer still completes on the other transport: 5^b mod 23 for a drawn b.
  std::string bytes = frame_of(PACKET_CMD_KEYEXCHANGE, offer);
  dealwithIncomingData(good.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(b.successes, 1);

  // The initiating side: answers of another length, and other commands, change nothing.
  s_nP2PLogLevel = 0;
  Owner a;
  a.connect(params(0), 10000, &loop_);
  Transport t;
  ASSERT_EQ(onReliableClientReady(a.initiator, t.give(), kConnDirectTCP), 1);
  for (const auto& [command, payload] : std::vector<std::pair<uint32_t, std::string>>{
           {PACKET_CMD_KEYEXCHANGE, std::string(15, '\x02')},
           {PACKET_CMD_KEYEXCHANGE, std::string(17, '\x02')},
           {PACKET_CMD_KEYEXCHANGE, std::string(24, '\x02')},
           {PACKET_CMD_ALIVE, ""}}) {
    std::string frame = frame_of(command, payload);
    dealwithIncomingData(t.client, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  }
  EXPECT_EQ(a.successes, 0);
  EXPECT_FALSE(t.gone);
}

TEST_F(Setup, InitFinishedOnceBySignalOrTimer) {
  struct Count {
    int calls = 0;
    ConnTunnelServer* tunnel = nullptr;
  };
  auto counter = [](void* arg, ConnTunnelServer* t) {
    auto* c = static_cast<Count*>(arg);
    ++c->calls;
    c->tunnel = t;
  };
  // The timer at 2000 ms.
  Count byTimer;
  ConnTunnelServer* t = alloc_ConnTunnelServer(&loop_, params(0), counter, &byTimer);
  advance(1999ms);
  EXPECT_EQ(byTimer.calls, 0);
  advance(1ms);
  EXPECT_EQ(byTimer.calls, 1);
  EXPECT_EQ(byTimer.tunnel, t);
  emitInitFinsihSignal(t);
  EXPECT_EQ(byTimer.calls, 1);
  free_ConnTunnelServer(t);
  // The hole-punching connector's signal first; the timer then changes nothing.
  Count bySignal;
  t = alloc_ConnTunnelServer(&loop_, params(0), counter, &bySignal);
  emitInitFinsihSignal(t);
  EXPECT_TRUE(t->initFinishedFlag);
  advance(5000ms);
  EXPECT_EQ(bySignal.calls, 1);
  free_ConnTunnelServer(t);
  free_ConnTunnelServer(nullptr);
  // Without a callback the flag is still set; the initiating side has no such slot.
  t = alloc_ConnTunnelServer(&loop_, params(0), nullptr, nullptr);
  advance(2000ms);
  EXPECT_TRUE(t->initFinishedFlag);
  free_ConnTunnelServer(t);
  ConnTunnelClient* c = alloc_ConnTunnelClient(&loop_, params(0));
  emitInitFinsihSignal(c);
  free_ConnTunnelClient(c);
}

TEST_F(Setup, TargetNicCountsZeroAsOne) {
  for (auto [given, expected] : {std::pair<uint16_t, uint16_t>{0, 1}, {1, 1}, {3, 3}}) {
    auto p = params(0);
    p->TargetNIC = given;
    ConnTunnelClient* c = alloc_ConnTunnelClient(&loop_, std::move(p));
    EXPECT_EQ(GetTargetNIC(c), expected);
    free_ConnTunnelClient(c);
  }
}

}  // namespace
}  // namespace velmor
