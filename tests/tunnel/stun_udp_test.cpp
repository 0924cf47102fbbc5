// The UDP hole-punching connector: its sockets and detections, the 400 ms completion, what it
// registers, and two connectors punching through to each other over KCP and the reduced TCP, with
// the servers scripted by the test on loopback addresses of its own.
#include "kcp_client.h"
#include "loop_fixture.h"
#include "lwtcp_client.h"
#include <map>
#include <utility>

#include "udp_punch_fixture.h"

namespace velmor {
namespace {

using namespace test;
using namespace shunt;

using Connector = UdpPunch;

TEST_F(Connector, OneSocketAndDetectClientPerLocalAddress) {
  CSTUNUDP* c = start({11, 12}, kUDPProtocolQtcp, "own");
  ASSERT_EQ(c->peers.size(), 2u);
  std::map<std::string, std::pair<std::string, uint16_t>> byName;
  for (const auto& h : server1_.take()) {
    const UDPDetectRecord r = detect_record(h.bytes);
    byName[UDPDetectText(r, udpdetect::kName, udpdetect::kNameWidth)] = {h.ip, h.port};
  }
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["own_00"], std::make_pair(net_.at(11), c->peers[0]->localPort));
  EXPECT_EQ(byName["own_10"], std::make_pair(net_.at(12), c->peers[1]->localPort));
  for (const auto& p : c->peers) {
    EXPECT_GE(p->localPort, 8192);
    EXPECT_NE(p->socket, nullptr);
    EXPECT_EQ(p->detect->socket, p->socket);
  }
}

// Each copy of a request is answered, yet a record counts once: the detection completes at 400 ms
// with the silent record unfinished; that record's late reports update it and complete nothing again.
TEST_F(Connector, CompletionAt400msWithOneRecordUnfinished) {
  CSTUNUDP* c = start({11, 12}, kUDPProtocolQtcp, "own");
  std::vector<Heard> late;
  for (const auto& h : server1_.take()) {
    if (h.ip == net_.at(11)) answer(h, h.ip, h.port, 0, 0);
    else late.push_back(h);
  }
  settle();
  EXPECT_EQ(c->resultCount, 1);
  advance(399ms);
  EXPECT_TRUE(shunt_.take().empty());
  advance(1ms);
  auto regs = shunt_.take();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(c->peers[1]->natType, -1);
  const ShuntInfo r = shunt_record(regs[0].bytes);
  EXPECT_EQ(ShuntField(r, kCount), 1);
  EXPECT_EQ(ShuntText(r, kAddrs, kAddrsWidth), net_.at(11) + ":" + std::to_string(c->peers[0]->localPort) + ";");
  advance(200ms);
  EXPECT_EQ(shunt_.take().size(), 1u);

  for (const auto& h : late) answer(h, h.ip, h.port, 0, 0);
  settle();
  EXPECT_EQ(c->peers[1]->natType, 0);
  EXPECT_EQ(c->peers[1]->publicPort, c->peers[1]->localPort);
  EXPECT_EQ(c->shunt->shuntSocket, c->peers[0]->socket);
  advance(1000ms);
  EXPECT_TRUE(shunt_.take().empty());
}

TEST_F(Connector, NoReportNoCompletion) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  server1_.take();
  advance(1000ms);
  EXPECT_EQ(c->resultCount, 0);
  EXPECT_TRUE(shunt_.take().empty());
}

// A record of type -1 with a known public address is registered, with its type, but its socket
// never becomes the shunt socket; with no other record nothing is registered at all.
TEST_F(Connector, TypeMinusOneRecordIsRegisteredButNeverTheShuntSocket) {
  for (bool withValid : {true, false}) {
    SCOPED_TRACE(withValid);
    connectors_.clear();
    settle();
    CSTUNUDP* c = start(withValid ? std::vector<int>{11, 12} : std::vector<int>{11}, kUDPProtocolQtcp, "own");
    for (const auto& h : server1_.take()) answer(h, h.ip, h.port, 0, h.ip == net_.at(11) ? -1 : 1);
    settle();
    advance(200ms);
    const auto regs = shunt_.take();
    if (!withValid) {
      EXPECT_TRUE(regs.empty());
      EXPECT_EQ(c->shunt->shuntSocket, nullptr);
      continue;
    }
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].ip, net_.at(12));
    EXPECT_EQ(regs[0].port, c->peers[1]->localPort);
    const ShuntInfo r = shunt_record(regs[0].bytes);
    EXPECT_EQ(ShuntText(r, kPublicIP, kPublicIPWidth), net_.at(12));
    EXPECT_EQ(ShuntField(r, kCount), 2);
    EXPECT_EQ(ShuntText(r, kTypes, kTypesWidth), "-1:1:");
    EXPECT_EQ(ShuntText(r, kAddrs, kAddrsWidth), net_.at(11) + ":" + std::to_string(c->peers[0]->localPort) + ";" +
                                                     net_.at(12) + ":" + std::to_string(c->peers[1]->localPort) + ";");
  }
}

// Two connectors, listening at host 11 and connecting at host 12, paired by the scripted shunt
// server; the test drives the clock until both have handed over or `limit` passes.
class Pair : public UdpPunch {
 protected:
  void punch(uint32_t protocol) {
    listener_ = start({11}, protocol, "host");
    connector_ = start({12}, protocol, "client", "host");
    answer_all_open();
    const auto regs = shunt_.take();
    ASSERT_EQ(regs.size(), 2u);
    for (const auto& h : regs) acknowledge(h);
    settle();
    notify();
  }
  // The shunt server's answer to a registration it heard.
  void acknowledge(const Heard& reg) {
    ShuntInfo rsp = shunt_record(reg.bytes);
    SetShuntField(rsp, kCommand, SHUNT_CMD_REGISTER_RSP);
    shunt_.send_to(reg.ip, reg.port, bytes_of(rsp));
  }
  // Each side told the other's first record, on its first record's socket.
  void notify() {
    const std::string hostAddr = net_.at(11) + ":" + std::to_string(listener_->peers[0]->localPort) + ";";
    const std::string clientAddr = net_.at(12) + ":" + std::to_string(connector_->peers[0]->localPort) + ";";
    shunt_.send_to(net_.at(11), listener_->peers[0]->localPort,
                   bytes_of(notify_record(net_.at(11), "client", clientAddr, 1)));
    shunt_.send_to(net_.at(12), connector_->peers[0]->localPort,
                   bytes_of(notify_record(net_.at(12), "host", hostAddr, 1)));
    settle();
  }
  // Advances 10 ms at a time until `done` or `ms` have passed.
  bool drive(const std::function<bool()>& done, int ms) {
    for (int t = 0; t < ms && !done(); t += 10) advance(10ms);
    return done();
  }
  BaseReliableClient* handed(size_t i) { return handed_.clients.at(i).first.get(); }

  CSTUNUDP* listener_ = nullptr;
  CSTUNUDP* connector_ = nullptr;
};

// The listener has two addresses and its second record's first type query is lost: the detection
// completes at 400 ms without that record, whose queries end there. Its answer, arriving while the
// shunt server pairs the two sides, updates the record but completes nothing again: the shunt
// client is not set up anew (no second registration, its state kept) and the pairing goes through.
TEST_F(Pair, LateReportAfterCompletionLeavesThePairingAlone) {
  listener_ = start({11, 13}, kUDPProtocolQtcp, "host");
  connector_ = start({12}, kUDPProtocolQtcp, "client", "host");
  bool probing = false;
  for (const auto& h : server1_.take()) {
    if (h.ip != net_.at(13)) answer(h, h.ip, h.port, 0, 0);
    else if (!std::exchange(probing, true)) answer(h, h.ip, h.port, 1, -1);  // behind: the type probe
  }
  settle();
  auto heard = server1_.take();
  ASSERT_EQ(heard.size(), 1u);
  const Heard lostQuery = heard[0];
  EXPECT_EQ(lostQuery.ip, net_.at(13));
  EXPECT_EQ(listener_->resultCount, 1);

  // The connector completed at once; the listener completes at the time-out.
  auto regs = shunt_.take();
  ASSERT_EQ(regs.size(), 1u);
  acknowledge(regs[0]);
  advance(400ms);
  const auto fromListener = [&] {
    std::vector<Heard> out;
    for (auto& h : shunt_.take())
      if (h.ip != net_.at(12)) out.push_back(h);
    return out;
  };
  regs = fromListener();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].ip, net_.at(11));
  EXPECT_EQ(ShuntField(shunt_record(regs[0].bytes), kCount), 1);
  EXPECT_EQ(listener_->peers[1]->natType, -1);
  acknowledge(regs[0]);
  settle();
  ASSERT_EQ(listener_->shunt->state, 3);

  advance(100ms);
  EXPECT_TRUE(server1_.take().empty()) << "type query repeated after completion";
  answer(lostQuery, lostQuery.ip, lostQuery.port, 1, 2);
  settle();
  EXPECT_EQ(listener_->peers[1]->natType, 2);
  EXPECT_EQ(listener_->peers[1]->publicPort, lostQuery.port);
  EXPECT_EQ(listener_->shunt->state, 3);
  EXPECT_TRUE(fromListener().empty());

  notify();
  ASSERT_TRUE(drive([&] { return handed_.clients.size() == 2; }, 3000));
  for (const auto& h : handed_.clients) EXPECT_EQ(h.second, 4u);
  EXPECT_TRUE(fromListener().empty());
}

// KCP is handed over as the ping succeeds; the streams carry frames both ways.
TEST_F(Pair, KcpStreamHandedOverAtThePingsSuccess) {
  punch(kUDPProtocolQtcp);
  ASSERT_TRUE(drive([&] { return listener_->shunt->state == 5 && connector_->shunt->state == 5; }, 2000));
  ASSERT_EQ(handed_.clients.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(handed_.clients[i].second, 4u);
    EXPECT_NE(dynamic_cast<KCPClient*>(handed(i)), nullptr);
    EXPECT_FALSE(isReadingEnabled(handed(i)));
  }
  Received got[2];
  for (size_t i = 0; i < 2; ++i) {
    got[i].attach(handed(i));
    EnableReliableClientReading(handed(i));
  }
  SendBasePacket(handed(0), 7, 5, "hello");
  SendBasePacket(handed(1), 9, 2, "hi");
  ASSERT_TRUE(drive([&] { return got[0].frames.size() == 1 && got[1].frames.size() == 1; }, 2000));
  EXPECT_EQ(got[1].frames[0], std::make_pair(7u, std::string("hello")));
  EXPECT_EQ(got[0].frames[0], std::make_pair(9u, std::string("hi")));
}

// The reduced TCP is handed over only once connected (connecting role) or accepted (listening
// role): never at the ping's success, always established.
TEST_F(Pair, ReducedTcpHandedOverWhenConnectedOrAccepted) {
  punch(kUDPProtocolLwip);
  ASSERT_TRUE(drive([&] { return handed_.clients.size() == 2; }, 2000));
  EXPECT_EQ(listener_->reliable, nullptr);
  EXPECT_EQ(connector_->reliable, nullptr);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(handed_.clients[i].second, 4u);
    EXPECT_EQ(handed_.lwtcpStates[i], ESTABLISHED);
    EXPECT_FALSE(isReadingEnabled(handed(i)));
  }
}

// The punched socket belongs to the stream: freeing the connectors leaves it open and the streams
// working; freeing a stream closes its socket after its close message has left.
TEST_F(Pair, PunchedSocketOutlivesTheConnectorAndGoesWithTheStream) {
  for (uint32_t protocol : {kUDPProtocolQtcp, kUDPProtocolLwip}) {
    SCOPED_TRACE(protocol);
    handed_.clients.clear();
    connectors_.clear();
    settle();
    server1_.take();
    shunt_.take();
    punch(protocol);
    ASSERT_TRUE(drive([&] { return handed_.clients.size() == 2; }, 3000));
    connectors_.clear();
    settle();
    Received got[2];
    for (size_t i = 0; i < 2; ++i) {
      got[i].attach(handed(i));
      EnableReliableClientReading(handed(i));
    }
    SendBasePacket(handed(0), 7, 3, "abc");
    ASSERT_TRUE(drive([&] { return got[1].frames.size() == 1; }, 2000));
    handed_.clients[0].first.reset();
    ASSERT_TRUE(drive([&] { return got[1].disconnects > 0; }, 3000));
    handed_.clients.clear();
    settle();
    // TearDown finds no handle left open.
  }
}

}  // namespace
}  // namespace velmor
