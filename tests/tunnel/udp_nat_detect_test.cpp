// UDP NAT detection of one connector socket against a server 1 and two probe servers scripted on
// loopback addresses of the test's own.
#include "udp_punch_fixture.h"

namespace velmor {
namespace {

using namespace test;
using namespace udpdetect;

using Detect = UdpPunch;

TEST_F(Detect, FirstRequestGoesOutThreeTimesToServer1WithItsFields) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  ASSERT_EQ(c->peers.size(), 1u);
  const auto heard = server1_.take();
  ASSERT_EQ(heard.size(), 3u);
  for (const auto& h : heard) {
    ASSERT_EQ(h.bytes.size(), kUDPDetectRecordSize);
    EXPECT_EQ(h.bytes, heard[0].bytes);
    EXPECT_EQ(h.ip, net_.at(11));
    const UDPDetectRecord r = detect_record(h.bytes);
    EXPECT_EQ(UDPDetectField(r, kCommand), 1);
    EXPECT_EQ(UDPDetectText(r, kName, kNameWidth), "own_00");
    EXPECT_EQ(UDPDetectText(r, kLocalIP, kLocalIPWidth), net_.at(11));
    EXPECT_EQ(UDPDetectField(r, kLocalPort), h.port);
    EXPECT_EQ(UDPDetectField(r, kNATType), -1);
    EXPECT_EQ(UDPDetectField(r, kBehind), -1);
    EXPECT_EQ(UDPDetectField(r, kReserved), -1);
    EXPECT_EQ(UDPDetectText(r, kPublicIP, kPublicIPWidth), "");
    EXPECT_EQ(UDPDetectField(r, kPublicPort), -1);
    EXPECT_EQ(UDPDetectField(r, kServer1Port), 10240);
    EXPECT_EQ(UDPDetectText(r, kServer1IP, kServer1IPWidth), net_.at(4));
    EXPECT_EQ(UDPDetectText(r, kServer2IP, kServer2IPWidth), net_.at(5));
    EXPECT_EQ(UDPDetectField(r, kProbePortA), 10241);
    EXPECT_EQ(UDPDetectField(r, kProbePortB), 10242);
  }
  EXPECT_TRUE(probe1A_.take().empty() && probe2A_.take().empty());
}

// Answers by phase: what the client sends next and what it reports.
TEST_F(Detect, AnswersByPhase) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  auto heard = server1_.take();
  ASSERT_EQ(heard.size(), 3u);
  const Heard request = heard[0];

  // Wrong sizes change nothing.
  for (size_t size : {size_t{419}, size_t{421}}) {
    server1_.send_to(request.ip, request.port, std::string(size, '\0'));
    settle();
  }
  EXPECT_TRUE(server1_.take().empty());
  EXPECT_EQ(c->resultCount, 0);

  // Behind: three copies to each of the four probe destinations, then one query.
  answer(request, "198.51.100.7", 40000, 1, -1);
  settle();
  for (ScriptSocket* probe : {&probe1A_, &probe1B_, &probe2A_, &probe2B_}) {
    const auto got = probe->take();
    ASSERT_EQ(got.size(), 3u) << probe->ip() << ":" << probe->port();
    for (const auto& g : got) EXPECT_EQ(UDPDetectText(detect_record(g.bytes), kPublicIP, kPublicIPWidth), "198.51.100.7");
  }
  heard = server1_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(UDPDetectField(detect_record(heard[0].bytes), kCommand), 0);
  EXPECT_EQ(c->resultCount, 0);

  // Phase 1, type still -1: exactly one more query, to server 1 as the answer names it.
  ScriptSocket moved;
  ASSERT_TRUE(moved.bind(net_.at(6), 0));
  answer(heard[0], "198.51.100.7", 40000, 1, -1, [&](UDPDetectRecord& r) {
    std::memset(r.data() + kServer1IP, 0, kServer1IPWidth);
    std::memcpy(r.data() + kServer1IP, moved.ip().data(), moved.ip().size());
    SetUDPDetectField(r, kServer1Port, 0x10000 | moved.port());  // the low 16 bits count
  });
  settle();
  EXPECT_TRUE(server1_.take().empty());
  heard = moved.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(UDPDetectField(detect_record(heard[0].bytes), kCommand), 0);
  EXPECT_TRUE(probe1A_.take().empty());
  EXPECT_EQ(c->resultCount, 0);

  // A type: reported.
  answer(heard[0], "198.51.100.7", 0x70000 | 40001, 1, 2);
  settle();
  EXPECT_EQ(c->resultCount, 1);
  EXPECT_STREQ(c->peers[0]->publicIP, "198.51.100.7");
  EXPECT_EQ(c->peers[0]->publicPort, 40001);
  EXPECT_EQ(c->peers[0]->natType, 2);
  EXPECT_TRUE(moved.take().empty());
}

// A lost query or answer in the type probe: the query goes out again, the same bytes, 500 ms
// after the last one, until an answer carries the type; the record is reported once, and the
// probes are not repeated.
TEST_F(Detect, TypeQueryRepeatsEvery500msUntilTheTypeIsKnown) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  auto heard = server1_.take();
  ASSERT_EQ(heard.size(), 3u);
  answer(heard[0], "198.51.100.7", 40000, 1, -1);
  settle();
  for (ScriptSocket* probe : {&probe1A_, &probe1B_, &probe2A_, &probe2B_}) EXPECT_EQ(probe->take().size(), 3u);
  heard = server1_.take();
  ASSERT_EQ(heard.size(), 1u);
  const Heard query = heard[0];

  // Neither the query nor its answer arrived.
  for (int repeat = 0; repeat < 3; ++repeat) {
    advance(499ms);
    EXPECT_TRUE(server1_.take().empty()) << repeat;
    advance(1ms);
    heard = server1_.take();
    ASSERT_EQ(heard.size(), 1u) << repeat;
    EXPECT_EQ(heard[0].bytes, query.bytes);
    EXPECT_EQ(heard[0].port, query.port);
  }
  EXPECT_EQ(c->resultCount, 0);

  // An answer still without the type sends the next query at once and the repeat 500 ms later.
  advance(200ms);
  answer(heard[0], "198.51.100.7", 40000, 1, -1);
  settle();
  heard = server1_.take();
  ASSERT_EQ(heard.size(), 1u);
  const Heard next = heard[0];
  advance(499ms);
  EXPECT_TRUE(server1_.take().empty());
  advance(1ms);
  heard = server1_.take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].bytes, next.bytes);

  // The type: reported once, whatever answers to the repeats come after; no query any more.
  for (int copy = 0; copy < 3; ++copy) answer(heard[0], "198.51.100.7", 40000, 1, 2);
  settle();
  EXPECT_EQ(c->resultCount, 1);
  EXPECT_EQ(c->peers[0]->natType, 2);
  advance(2000ms);
  EXPECT_TRUE(server1_.take().empty());
  for (ScriptSocket* probe : {&probe1A_, &probe1B_, &probe2A_, &probe2B_}) EXPECT_TRUE(probe->take().empty());
  EXPECT_EQ(c->resultCount, 1);
}

// Once the socket delivers to another receiver (the ping's), the repeats stop.
TEST_F(Detect, TypeQueryStopsWhenTheSocketIsTakenOver) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  auto heard = server1_.take();
  ASSERT_FALSE(heard.empty());
  answer(heard[0], "198.51.100.7", 40000, 1, -1);
  settle();
  ASSERT_EQ(server1_.take().size(), 1u);
  advance(500ms);
  ASSERT_EQ(server1_.take().size(), 1u);
  setPeerCallback(c, nullptr, nullptr);
  advance(500ms);
  advance(500ms);
  EXPECT_TRUE(server1_.take().empty());
}

TEST_F(Detect, AnswerNotBehindIsReportedAtOnce) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  const auto heard = server1_.take();
  ASSERT_FALSE(heard.empty());
  answer(heard[0], "203.0.113.9", 5555, 0, 3);
  settle();
  EXPECT_EQ(c->resultCount, 1);
  EXPECT_STREQ(c->peers[0]->publicIP, "203.0.113.9");
  EXPECT_EQ(c->peers[0]->publicPort, 5555);
  EXPECT_EQ(c->peers[0]->natType, 3);
  EXPECT_TRUE(server1_.take().empty());
  EXPECT_TRUE(probe1A_.take().empty());
}

// A public IP that fills its field without a NUL is read within the field.
TEST_F(Detect, PublicIPWithoutNulStaysInItsField) {
  CSTUNUDP* c = start({11}, kUDPProtocolQtcp, "own");
  const auto heard = server1_.take();
  ASSERT_FALSE(heard.empty());
  answer(heard[0], std::string(32, '7'), 5555, 0, 0);
  settle();
  EXPECT_EQ(c->resultCount, 1);
  EXPECT_EQ(std::string(c->peers[0]->publicIP), std::string(31, '7'));
}

}  // namespace
}  // namespace velmor
