// The UDP shunt client and the peer ping of a connector, against a shunt server and peers scripted
// on loopback addresses of the test's own; time on the manual clock.
#include "udp_punch_fixture.h"

namespace velmor {
namespace {

using namespace test;
using namespace shunt;

class Shunt : public UdpPunch {
 protected:
  // A connector whose records all answered (public = local, type 0), registered: the first two
  // registration datagrams taken.
  CSTUNUDP* registered(const std::vector<int>& hosts, uint32_t protocol, const std::string& ownId,
                       const std::string& peer = "") {
    CSTUNUDP* c = start(hosts, protocol, ownId, peer);
    answer_all_open();
    advance(200ms);
    regs_ = shunt_.take();
    EXPECT_EQ(regs_.size(), 2u);
    return c;
  }
  void server_sends(const Heard& to, const ShuntInfo& r) {
    shunt_.send_to(to.ip, to.port, bytes_of(r));
    settle();
  }
  ShuntInfo rsp501(uint32_t word) {
    ShuntInfo r = shunt_record(regs_.at(0).bytes);
    SetShuntField(r, kCommand, SHUNT_CMD_REGISTER_RSP);
    SetShuntField(r, kServerWord, static_cast<int32_t>(word));
    return r;
  }
  // Scripted peers at hosts 21 and 22, named in a notification to the connector at host `own`.
  void notify_two_targets(int own) {
    ASSERT_TRUE(peerA_.bind(net_.at(21), 0));
    ASSERT_TRUE(peerB_.bind(net_.at(22), 0));
    const std::string addrs = peerA_.ip() + ":" + std::to_string(peerA_.port()) + ";" + peerB_.ip() + ":" +
                              std::to_string(peerB_.port()) + ";";
    server_sends(regs_.at(0), notify_record(net_.at(own), "peer", addrs, 2));
  }

  std::vector<Heard> regs_;
  ScriptSocket peerA_, peerB_;
};

TEST_F(Shunt, TwoRegistrationSendsAtTheStartThenOneQueryAfter501) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own", "wanted");
  answer_all_open();
  auto got = shunt_.take();
  ASSERT_EQ(got.size(), 1u);
  advance(199ms);
  EXPECT_TRUE(shunt_.take().empty());
  advance(1ms);
  got = shunt_.take();
  ASSERT_EQ(got.size(), 1u);
  advance(1000ms);
  EXPECT_TRUE(shunt_.take().empty());
  regs_ = got;

  const Heard reg = got[0];
  ASSERT_EQ(reg.bytes.size(), kShuntInfoSize);
  EXPECT_EQ(reg.ip, net_.at(11));
  EXPECT_EQ(reg.port, c->peers[0]->localPort);
  const ShuntInfo r = shunt_record(reg.bytes);
  EXPECT_EQ(ShuntField(r, kCommand), SHUNT_CMD_REGISTER);
  EXPECT_EQ(ShuntText(r, kOwnId, kIdWidth), "own");
  EXPECT_EQ(ShuntText(r, kPeerId, kIdWidth), "");
  EXPECT_EQ(ShuntText(r, kPublicIP, kPublicIPWidth), net_.at(11));
  EXPECT_EQ(ShuntField(r, kServerWord), 0);
  EXPECT_EQ(ShuntField(r, kCount), 1);
  EXPECT_EQ(ShuntText(r, kTypes, kTypesWidth), "0:");
  EXPECT_EQ(ShuntText(r, kAddrs, kAddrsWidth), net_.at(11) + ":" + std::to_string(reg.port) + ";");
  EXPECT_EQ(c->shunt->state, 1);

  server_sends(reg, rsp501(0x5EED0001));
  got = shunt_.take();
  ASSERT_EQ(got.size(), 1u);
  const ShuntInfo q = shunt_record(got[0].bytes);
  EXPECT_EQ(ShuntField(q, kCommand), SHUNT_CMD_REGISTER);
  EXPECT_EQ(ShuntText(q, kPeerId, kIdWidth), "wanted");
  EXPECT_EQ(static_cast<uint32_t>(ShuntField(q, kServerWord)), 0x5EED0001u);
  EXPECT_EQ(static_cast<uint32_t>(ShuntField(c->shunt->deregInfo, kServerWord)), 0x5EED0001u);
  EXPECT_EQ(ShuntField(c->shunt->deregInfo, kCommand), SHUNT_CMD_DEREGISTER);
  EXPECT_EQ(c->shunt->state, 2);
  advance(1000ms);
  EXPECT_TRUE(shunt_.take().empty());  // the deregistration is never sent

  // 503 and an empty list are logged and leave the state.
  ShuntInfo n503 = rsp501(0x5EED0001);
  SetShuntField(n503, kCommand, SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST);
  server_sends(reg, n503);
  server_sends(reg, notify_record(net_.at(11), "wanted", "", 0));
  EXPECT_EQ(c->shunt->state, 2);
  EXPECT_TRUE(c->shunt->targets.empty());
}

// The listening role waits in state 3, where only notifications with addresses and a public IP
// that is not a prefix of the list count.
TEST_F(Shunt, ListeningRoleWaitsForAUsableNotification) {
  CSTUNUDP* c = registered({11}, kUDPProtocolQtcp, "own");
  server_sends(regs_[0], rsp501(7));
  EXPECT_EQ(c->shunt->state, 3);
  EXPECT_TRUE(shunt_.take().empty());

  server_sends(regs_[0], rsp501(7));
  ShuntInfo wrongSize = notify_record(net_.at(11), "peer", "192.0.2.1:4000;", 1);
  shunt_.send_to(regs_[0].ip, regs_[0].port, bytes_of(wrongSize).substr(0, 847));
  server_sends(regs_[0], notify_record(net_.at(11), "peer", "192.0.2.1:4000;", 0));
  server_sends(regs_[0], notify_record("", "peer", "192.0.2.1:4000;", 1));
  server_sends(regs_[0], notify_record("192.0.2.1", "peer", "192.0.2.1:4000;", 1));
  EXPECT_EQ(c->shunt->state, 3);
  EXPECT_TRUE(c->shunt->targets.empty());

  server_sends(regs_[0], notify_record(net_.at(11), "peer", "192.0.2.1:4000;", 1));
  advance(0ms);
  EXPECT_EQ(c->shunt->state, 4);
  ASSERT_EQ(c->shunt->targets.size(), 1u);
  EXPECT_EQ(c->shunt->peerId, "peer");
}

// Tick 0: "SCOUT" with TTL 3, 4 and 5, 50 ms apart, from every socket to every target; ticks 1 to
// 4: the probe with TTL 64 after 200 ms each; nothing after the fifth tick. The loop runs all along.
TEST_F(Shunt, PingOpeningsAndProbesPerTargetAndSocket) {
  CSTUNUDP* c = registered({11, 12}, kUDPProtocolQtcp, "own");
  server_sends(regs_[0], rsp501(7));
  notify_two_targets(11);
  ASSERT_EQ(c->shunt->targets.size(), 2u);

  struct Seen {
    ScriptSocket* peer;
    std::string from;
    int ttl;
    std::string text;
  };
  std::vector<Seen> seen;
  std::vector<size_t> counts;  // datagrams seen after each 50 ms step
  for (int step = 0; step <= 120; ++step) {
    for (ScriptSocket* p : {&peerA_, &peerB_})
      for (const auto& h : p->take()) seen.push_back({p, h.ip, h.ttl, h.bytes});
    counts.push_back(seen.size());
    advance(50ms);
  }
  const std::string scout("SCOUT", 6);
  const PeerString probe = GetPeerStringA();
  const std::string probeText(probe.data(), probe.size());
  // The order of one tick 0: target A from 11 (TTL 3, 4, 5), from 12, then target B likewise.
  std::vector<Seen> expected;
  for (ScriptSocket* p : {&peerA_, &peerB_})
    for (int host : {11, 12})
      for (int ttl : {3, 4, 5}) expected.push_back({p, net_.at(host), ttl, scout});
  for (int tick = 1; tick <= 4; ++tick)
    for (ScriptSocket* p : {&peerA_, &peerB_})
      for (int host : {11, 12}) expected.push_back({p, net_.at(host), 64, probeText});
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].peer, expected[i].peer) << i;
    EXPECT_EQ(seen[i].from, expected[i].from) << i;
    EXPECT_EQ(seen[i].ttl, expected[i].ttl) << i;
    EXPECT_EQ(seen[i].text, expected[i].text) << i;
  }
  // One datagram per 50 ms step in tick 0; the first probe 200 ms into tick 1.
  for (size_t step = 0; step < 12; ++step) EXPECT_EQ(counts[step], step + 1) << step;
  EXPECT_EQ(counts[23], 12u);  // 1150 ms: tick 1 is in its first pause
  EXPECT_EQ(counts[24], 13u);  // 1200 ms
  EXPECT_EQ(c->shunt->state, 4);
  EXPECT_EQ(c->shunt->pingTimer->active, 0u);
}

// What a datagram from a peer does while pinging, by role and bytes.
TEST_F(Shunt, PeerTextsByRole) {
  const PeerString a = GetPeerStringA(), b = GetPeerStringB();
  const std::string A(a.data(), a.size()), B(b.data(), b.size());
  struct Row {
    const char* what;
    bool connecting;
    std::string bytes;
    bool success;
    bool answered;
  };
  const Row rows[] = {
      {"probe to the listening role", false, A, true, true},
      {"probe to the connecting role", true, A, false, false},
      {"answer to the connecting role", true, B, true, false},
      {"answer to the listening role", false, B, true, false},
      {"21 bytes", false, A + "x", false, false},
      {"the opening", false, std::string("SCOUT", 6), false, false},
      {"another 20-byte text", false, std::string(20, 'Q'), false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    handed_.clients.clear();
    connectors_.clear();
    settle();
    shunt_.take();
    CSTUNUDP* c = registered({11}, kUDPProtocolQtcp, "own", row.connecting ? "peer" : "");
    server_sends(regs_[0], rsp501(7));
    ScriptSocket peer;
    ASSERT_TRUE(peer.bind(net_.at(21), 0));
    server_sends(regs_[0], notify_record(net_.at(11), "peer", peer.ip() + ":" + std::to_string(peer.port()) + ";", 1));
    advance(0ms);
    ASSERT_EQ(c->shunt->state, 4);
    peer.take();
    const uint16_t port = c->peers[0]->localPort;
    peer.send_to(net_.at(11), port, row.bytes);
    settle();
    EXPECT_EQ(c->peers[0]->socket, nullptr);  // taken out of its record before the text counts
    EXPECT_EQ(handed_.clients.size(), row.success ? 1u : 0u);
    if (row.success) {
      EXPECT_EQ(handed_.clients[0].second, 4u);
      EXPECT_EQ(c->shunt->state, 5);
      EXPECT_EQ(c->shunt->takenSocket, nullptr);
    } else {
      EXPECT_EQ(c->shunt->state, 4);
    }
    const auto back = peer.take();
    const bool answered = !back.empty() && back[0].bytes == B;
    EXPECT_EQ(answered, row.answered);
  }
}

// A source that is no target (the same LAN, a hairpin) is logged and its socket taken all the same.
TEST_F(Shunt, ForeignSourceIsTakenAndCanSucceed) {
  CSTUNUDP* c = registered({11, 12}, kUDPProtocolQtcp, "own", "peer");
  server_sends(regs_[0], rsp501(7));
  notify_two_targets(11);
  advance(0ms);
  ASSERT_EQ(c->shunt->state, 4);
  ScriptSocket foreign;
  ASSERT_TRUE(foreign.bind(net_.at(99), 0));
  CUDPClient* second = c->peers[1]->socket;
  foreign.send_to(net_.at(12), c->peers[1]->localPort, "hello");
  settle();
  EXPECT_EQ(c->peers[1]->socket, nullptr);
  EXPECT_EQ(c->shunt->takenSocket, second);
  EXPECT_NE(c->peers[0]->socket, nullptr);
  // A later datagram on the other socket replaces the taken one (the first is closed).
  foreign.send_to(net_.at(11), c->peers[0]->localPort, "hello");
  settle();
  EXPECT_EQ(c->peers[0]->socket, nullptr);
  EXPECT_NE(c->shunt->takenSocket, second);
  const PeerString b = GetPeerStringB();
  foreign.send_to(net_.at(11), c->peers[0]->localPort, std::string(b.data(), b.size()));
  settle();
  ASSERT_EQ(handed_.clients.size(), 1u);
  EXPECT_EQ(getPeerAddress(handed_.clients[0].first.get())->ip, net_.at(99));
}

// Address tokens: a dotted IPv4 address and a port from 1 to 65535; targets accumulate.
TEST(ShuntParse, AddressTokens) {
  std::unique_ptr<CUDPShuntClient, UDPShuntClientDeleter> c(alloc_CUDPShuntClient());
  ShuntInfo r = notify_record("", "p1",
                              "1.2.3.4:5000;5.6.7.8:65535;1.2.3.4:0;1.2.3.4:65536;host:80;1.2.3:80;1.2.3.4:80:1;"
                              "1.2.3.4:;:80;9.9.9.9:-1;9.9.9.9:1x;;9.9.9.9:1",
                              1);
  ParsePeerAddrs(c.get(), r);
  std::vector<std::string> got;
  for (const auto& t : c->targets) got.push_back(printIPAddress(t.get()));
  EXPECT_EQ(got, (std::vector<std::string>{"1.2.3.4:5000", "5.6.7.8:65535", "9.9.9.9:1"}));
  EXPECT_EQ(c->peerId, "p1");
  // A list that fills its field without a NUL is read within the field.
  ShuntInfo full = notify_record("", "", "", 1);
  std::string list = "10.0.0.1:1;";
  while (list.size() < kAddrsWidth) list += "10.0.0.2:2;";
  std::memcpy(full.data() + kAddrs, list.data(), kAddrsWidth);
  ParsePeerAddrs(c.get(), full);
  EXPECT_EQ(c->peerId, "p1");
  EXPECT_GT(c->targets.size(), 3u);
  EXPECT_EQ(printIPAddress(c->targets[3].get()), std::string("10.0.0.1:1"));
}

TEST(ShuntTexts, ProbeAndAnswerAreTwentyBytesAndDifferent) {
  const PeerString a = GetPeerStringA(), b = GetPeerStringB();
  EXPECT_NE(a, b);
  PeerString x{};
  x.fill('x');
  EXPECT_FALSE(SetPeerStrings(x, x));
  EXPECT_EQ(GetPeerStringA(), a);
  PeerString y = x;
  y[19] = 'y';
  EXPECT_TRUE(SetPeerStrings(x, y));
  EXPECT_EQ(GetPeerStringB(), y);
  ResetPeerStrings();
  EXPECT_EQ(GetPeerStringA(), a);
}

}  // namespace
}  // namespace velmor
