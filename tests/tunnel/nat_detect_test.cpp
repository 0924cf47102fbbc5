// TCP NAT detection on a real loop against detection servers the test scripts on loopback
// addresses of its own (the fixed ports 10240 to 10242): the record and request layouts, no probe
// when the server says the client is not behind a NAT, four probes in order from one port each
// after the previous answer, the 615 on the server link, and unexpected answers.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>

#include "base_packet.h"
#include "loop_fixture.h"
#include "script_server.h"
#include "stun_tcp.h"
#include "tcp_nat_detect.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::ScriptServer;

std::string record_bytes(const std::string& name, const std::string& publicIP, uint16_t publicPort, int32_t type,
                         int32_t behind) {
  NATRecord r{};
  std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 254));
  std::memcpy(r.data() + kNATPublicIPOffset, publicIP.data(), std::min<size_t>(publicIP.size(), 31));
  store_le16(r.data() + kNATPublicPortOffset, publicPort);
  store_le32(r.data() + kNATTypeOffset, static_cast<uint32_t>(type));
  store_le32(r.data() + kNATBehindOffset, static_cast<uint32_t>(behind));
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

TEST(NATRecord, RequestAndRecordFieldsAtTheirOffsets) {
  // Name of five characters: five bytes then zeros; local IP at 255, port at 288; 290 bytes sent.
  NATRecord req = PackNATRequest("abcde", "192.168.1.20", 0x1234);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(req.data()), 5), "abcde");
  for (size_t i = 5; i < 255; ++i) ASSERT_EQ(req[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(req.data() + 255)), "192.168.1.20");
  EXPECT_EQ(req[288], 0x34);
  EXPECT_EQ(req[289], 0x12);
  for (size_t i = 290; i < kNATRecordSize; ++i) ASSERT_EQ(req[i], 0) << i;

  // Answers of any length: the missing tail is zero, a longer payload is cut; texts end at their
  // field's width when no NUL ends them.
  const std::string full = record_bytes("n", "203.0.113.7", 40000, 3, 1);
  std::string unterminated(kNATRecordSize, 'x');
  struct Case {
    std::string payload;
    std::string name, publicIP;
    uint16_t publicPort;
    int32_t type, behind;
  } cases[] = {
      {full, "n", "203.0.113.7", 40000, 3, 1},
      {full + "trailing bytes", "n", "203.0.113.7", 40000, 3, 1},
      {full.substr(0, 300), "n", "", 0, 3, 1},
      {full.substr(0, 292), "n", "", 0, 0, 0},
      {"", "", "", 0, 0, 0},
      {unterminated, std::string(255, 'x'), std::string(32, 'x'), 0x7878, 0x78787878, 0x78787878},
  };
  for (const auto& k : cases) {
    NATRecord r = CopyNATRecord(reinterpret_cast<const uint8_t*>(k.payload.data()), k.payload.size());
    EXPECT_EQ(NATRecordName(r), k.name) << k.payload.size();
    EXPECT_EQ(NATRecordPublicIP(r), k.publicIP) << k.payload.size();
    EXPECT_EQ(NATRecordPublicPort(r), k.publicPort) << k.payload.size();
    EXPECT_EQ(NATRecordType(r), k.type) << k.payload.size();
    EXPECT_EQ(NATRecordBehind(r), k.behind) << k.payload.size();
  }
  EXPECT_EQ(NATRecordLocalIP(CopyNATRecord(reinterpret_cast<const uint8_t*>(unterminated.data()), 340)),
            std::string(33, 'x'));
}

struct DetectOwnerDeleter {
  void operator()(CSTUNTCPEx* c) const { free_CSTUNTCPEx(c); }
};

class Detect : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    const std::string block = test::loopback_block();
    s1_ = block + "1";
    s2_ = block + "2";
    owner_.reset(alloc_CSTUNTCPExWithOps(&loop_, nullptr, STUNTCPOwnerOps{}));
    TCPPeerUtil peer;
    std::snprintf(peer.name, sizeof peer.name, "%s", kName);
    owner_->peers.push_back(peer);
    // The detect client is not the owner's: the owner waits for none, so it never registers.
    client_.reset(alloc_CTCPNATDetectClient(&loop_));
  }
  void TearDown() override {
    SetNATDetectPortDraw(nullptr);
    client_.reset();
    owner_.reset();
    servers_.clear();
    settle();
    Loop::TearDown();
  }
  ScriptServer& server(const std::string& ip, uint16_t port) {
    servers_.push_back(std::make_unique<ScriptServer>(&loop_, ip, port));
    return *servers_.back();
  }
  void spin(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
  }
  const TCPPeerUtil& peer() const { return owner_->peers[0]; }

  static constexpr const char* kName = "me_00";
  std::string s1_, s2_;
  std::unique_ptr<CSTUNTCPEx, DetectOwnerDeleter> owner_;
  NATDetectPtr client_;
  std::vector<std::unique_ptr<ScriptServer>> servers_;
};

TEST_F(Detect, NotBehindANATReportsAtOnceWithoutAProbe) {
  ScriptServer& detect = server(s1_, kTCPDetectPort);
  ScriptServer* probes[] = {&server(s1_, kTCPProbePortA), &server(s1_, kTCPProbePortB), &server(s2_, kTCPProbePortA),
                            &server(s2_, kTCPProbePortB)};
  InitTCPDetectClient(client_.get(), owner_.get(), s1_, s2_, kName, "127.0.0.1");
  ASSERT_TRUE(run_until([&] { return detect.frame_count() == 1; }));
  auto& link = *detect.links()[0];
  const uint16_t R = link.sourcePort;
  EXPECT_GE(R, 8192);
  EXPECT_EQ(link.frames[0].first, CMD_TCP_NAT_DETECT_REQ);
  const NATRecord expected = PackNATRequest(kName, "127.0.0.1", R);
  EXPECT_EQ(link.frames[0].second, std::string(reinterpret_cast<const char*>(expected.data()), kNATRequestSize));

  ScriptServer::send(link, CMD_TCP_NAT_DETECT_RSP, record_bytes(kName, "198.51.100.4", 7001, 5, 0));
  ASSERT_TRUE(run_until([&] { return owner_->resultCount == 1; }));
  spin();
  for (auto* p : probes) EXPECT_TRUE(p->links().empty());
  EXPECT_EQ(GetLocalBindPort(client_.get()), R);
  EXPECT_STREQ(peer().publicIP, "198.51.100.4");
  EXPECT_EQ(peer().publicPort, 7001);
  EXPECT_EQ(peer().localBindPort, R);
  EXPECT_EQ(peer().natType, 5);
}

// The ports a scripted draw hands out, in turn.
std::vector<uint16_t> g_draws;
size_t g_drawn = 0;
uint16_t scripted_draw() { return g_drawn < g_draws.size() ? g_draws[g_drawn++] : 0; }

// A loopback port nothing is bound to at the moment.
uint16_t free_port() {
  dravon::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&sin), len), 0);
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<struct sockaddr*>(&sin), &len), 0);
  return ntohs(sin.sin_port);
}

// A drawn port R or Q that another socket holds on the local address is drawn again: the request
// carries, and the probes come from, the port actually bound.
TEST_F(Detect, ATakenPortIsDrawnAgain) {
  ListenerPtr taken(listen(nullptr));
  const uint16_t held = port_of(taken->handle), R = free_port(), Q = free_port();
  g_draws = {held, R, held, held, Q};
  g_drawn = 0;
  SetNATDetectPortDraw(scripted_draw);
  ScriptServer& detect = server(s1_, kTCPDetectPort);
  ScriptServer& probe = server(s1_, kTCPProbePortA);
  InitTCPDetectClient(client_.get(), owner_.get(), s1_, s2_, kName, "127.0.0.1");
  ASSERT_TRUE(run_until([&] { return detect.frame_count() == 1; }));
  auto& link = *detect.links()[0];
  EXPECT_EQ(link.sourcePort, R);
  const NATRecord expected = PackNATRequest(kName, "127.0.0.1", R);
  EXPECT_EQ(link.frames[0].second, std::string(reinterpret_cast<const char*>(expected.data()), kNATRequestSize));

  ScriptServer::send(link, CMD_TCP_NAT_DETECT_RSP, record_bytes(kName, "198.51.100.4", 7001, 1, 1));
  ASSERT_TRUE(run_until([&] { return probe.frame_count() == 1; }));
  EXPECT_EQ(probe.links()[0]->sourcePort, Q);
  EXPECT_EQ(GetLocalBindPort(client_.get()), Q);
  EXPECT_EQ(g_drawn, 5u);
}

// Four probe stages, each opened after the previous answer arrived and its link closed, all from
// one port Q; the verdict asked on the server link; Q reported.
TEST_F(Detect, BehindANATProbesFourTargetsInOrderFromOnePort) {
  ScriptServer& detect = server(s1_, kTCPDetectPort);
  ScriptServer* probes[] = {&server(s1_, kTCPProbePortA), &server(s1_, kTCPProbePortB), &server(s2_, kTCPProbePortA),
                            &server(s2_, kTCPProbePortB)};
  const uint32_t asks[] = {CMD_TCP_NAT_PROBE0, CMD_TCP_NAT_PROBE1, CMD_TCP_NAT_PROBE2, CMD_TCP_NAT_PROBE3};
  const uint32_t answers[] = {CMD_TCP_NAT_PROBE0_RSP, CMD_TCP_NAT_PROBE1_RSP, CMD_TCP_NAT_PROBE2_RSP,
                              CMD_TCP_NAT_PROBE3_RSP};
  InitTCPDetectClient(client_.get(), owner_.get(), s1_, s2_, kName, "127.0.0.1");
  ASSERT_TRUE(run_until([&] { return detect.frame_count() == 1; }));
  auto& link = *detect.links()[0];
  const uint16_t R = link.sourcePort;
  ScriptServer::send(link, CMD_TCP_NAT_DETECT_RSP, record_bytes(kName, "198.51.100.4", 7001, 1, 1));

  uint16_t Q = 0;
  for (int stage = 0; stage < 4; ++stage) {
    ASSERT_TRUE(run_until([&] { return probes[stage]->frame_count() == 1; })) << stage;
    spin();
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(probes[other]->links().size(), other <= stage ? 1u : 0u) << "stage " << stage << " target " << other;
    auto& probe = *probes[stage]->links()[0];
    EXPECT_EQ(probe.frames[0], std::make_pair(asks[stage], std::string(kName))) << stage;
    if (stage == 0) Q = probe.sourcePort;
    EXPECT_EQ(probe.sourcePort, Q) << stage;
    if (stage > 0) {
      EXPECT_TRUE(probes[stage - 1]->links()[0]->closed) << stage;
    }
    EXPECT_EQ(owner_->resultCount, 0);
    ScriptServer::send(probe, answers[stage], "");
  }
  // After the last answer: 615 with the name on the server link, nothing more on the probe link,
  // which closes.
  ASSERT_TRUE(run_until([&] { return detect.frame_count() == 2; }));
  EXPECT_EQ(link.frames[1], std::make_pair(uint32_t{CMD_TCP_NAT_RESULT_REQ}, std::string(kName)));
  ASSERT_TRUE(run_until([&] { return probes[3]->links()[0]->closed; }));
  for (auto* p : probes) EXPECT_EQ(p->frame_count(), 1u);
  EXPECT_NE(Q, R);
  EXPECT_EQ(GetLocalBindPort(client_.get()), Q);

  ScriptServer::send(link, CMD_TCP_NAT_RESULT_RSP, record_bytes(kName, "198.51.100.4", 7002, 9, 1));
  ASSERT_TRUE(run_until([&] { return owner_->resultCount == 1; }));
  EXPECT_EQ(peer().publicPort, 7002);
  EXPECT_EQ(peer().localBindPort, Q);
  EXPECT_EQ(peer().natType, 9);
}

// An answer other than the expected one, on a probe link or on the server link, reports failure and
// starts nothing further.
TEST_F(Detect, AnUnexpectedAnswerReportsFailureAndStopsTheStages) {
  for (uint32_t unexpected : {605u, 602u, 999u}) {
    SCOPED_TRACE(unexpected);
    servers_.clear();
    owner_->resultCount = 0;
    client_.reset(alloc_CTCPNATDetectClient(&loop_));
    const std::string block = test::loopback_block();
    s1_ = block + "1";
    s2_ = block + "2";
    ScriptServer& detect = server(s1_, kTCPDetectPort);
    ScriptServer& first = server(s1_, kTCPProbePortA);
    ScriptServer& second = server(s1_, kTCPProbePortB);
    InitTCPDetectClient(client_.get(), owner_.get(), s1_, s2_, kName, "127.0.0.1");
    ASSERT_TRUE(run_until([&] { return detect.frame_count() == 1; }));
    if (unexpected == 602) {
      ScriptServer::send(*detect.links()[0], unexpected, "");
    } else {
      ScriptServer::send(*detect.links()[0], CMD_TCP_NAT_DETECT_RSP, record_bytes(kName, "198.51.100.4", 1, 1, 1));
      ASSERT_TRUE(run_until([&] { return first.frame_count() == 1; }));
      ScriptServer::send(*first.links()[0], unexpected, "");
    }
    ASSERT_TRUE(run_until([&] { return owner_->resultCount == 1; }));
    spin(50);
    EXPECT_TRUE(second.links().empty());
    EXPECT_EQ(detect.frame_count(), 1u);
    EXPECT_EQ(peer().publicIP[0], '\0');
    EXPECT_EQ(peer().publicPort, 0);
  }
}

}  // namespace
}  // namespace velmor
