// TCP hole punching on a real loop against detection and shunt servers the test scripts on
// loopback addresses of its own: detect names per local address and peer NIC, the registration at
// the last report or at 2000 ms, its text and its 100 ms repetition until 701, a failed detection's
// entries, each detect client counted once, the pairing of peers to targets and the token rules,
// the hand-over as type 2, and the 509-character cut.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base_packet.h"
#include "dravon/clock.h"
#include "kit_util.h"
#include "loop_fixture.h"
#include "script_server.h"
#include "stun_tcp.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::ScriptServer;

struct Owner {
  std::vector<std::string> locals;
  uint16_t nic = 1;
  int finished = 0;
  std::vector<std::pair<ReliableClientPtr, uint32_t>> offered;
  static STUNTCPOwnerOps ops() {
    return {[](void* o, ReliableClientPtr c, uint32_t type) {
              static_cast<Owner*>(o)->offered.emplace_back(std::move(c), type);
              return 1;
            },
            [](void* o) { ++static_cast<Owner*>(o)->finished; },
            [](void* o) { return static_cast<Owner*>(o)->nic; },
            [](void* o) { return static_cast<Owner*>(o)->locals; }};
  }
};

struct PunchDeleter {
  void operator()(CSTUNTCPEx* c) const { free_CSTUNTCPEx(c); }
};
using Connector = std::unique_ptr<CSTUNTCPEx, PunchDeleter>;

std::string record_for(const std::string& name, const std::string& publicIP, uint16_t publicPort, int32_t type) {
  NATRecord r{};
  std::memcpy(r.data(), name.data(), name.size());
  std::memcpy(r.data() + kNATPublicIPOffset, publicIP.data(), publicIP.size());
  store_le16(r.data() + kNATPublicPortOffset, publicPort);
  store_le32(r.data() + kNATTypeOffset, static_cast<uint32_t>(type));
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

// The name a 600 carries.
std::string request_name(const std::string& payload) { return std::string(payload.c_str()); }

class Punch : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    block_ = test::loopback_block();
    s1_ = block_ + "1";
    s2_ = block_ + "2";
  }
  void TearDown() override {
    connector_.reset();
    owner_.offered.clear();
    servers_.clear();
    settle();
    dravon::Clock::install(nullptr);
    Loop::TearDown();
  }
  ScriptServer& server(const std::string& ip, uint16_t port, ScriptServer::Answer answer = nullptr) {
    servers_.push_back(std::make_unique<ScriptServer>(&loop_, ip, port, std::move(answer)));
    return *servers_.back();
  }
  void start(const std::string& peerId) {
    connector_.reset(alloc_CSTUNTCPExWithOps(&loop_, &owner_, Owner::ops()));
    if (peerId.empty())
      STCPXListen(connector_.get(), s1_, s2_, s1_, "me", "");
    else
      STCPXConnect(connector_.get(), s1_, s2_, s1_, "me", peerId);
  }
  // A detection server 1 that answers each 600 at once with 601 from `answer_for`.
  ScriptServer& detection(std::function<void(ScriptServer::Link&, const std::string&)> answer_for) {
    return server(s1_, kTCPDetectPort, [answer_for](ScriptServer::Link& l, uint32_t command, const std::string& p) {
      if (command == CMD_TCP_NAT_DETECT_REQ) answer_for(l, request_name(p));
    });
  }
  static void answer_public(ScriptServer::Link& l, const std::string& name) {
    // me_i0 is seen as 198.51.100.4:50i0, type 3.
    const uint16_t port = static_cast<uint16_t>(5000 + 10 * (name[3] - '0'));
    ScriptServer::send(l, CMD_TCP_NAT_DETECT_RSP, record_for(name, "198.51.100.4", port, 3));
  }
  void spin(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::vector<std::string> registrations(ScriptServer& shunt) {
    std::vector<std::string> out;
    for (auto& l : shunt.links())
      for (auto& f : l->frames) out.push_back(std::to_string(f.first) + " " + f.second);
    return out;
  }

  std::string block_, s1_, s2_;
  Owner owner_;
  Connector connector_;
  std::vector<std::unique_ptr<ScriptServer>> servers_;
};

TEST_F(Punch, OneDetectionPerLocalAddressAndPeerNIC) {
  struct Case {
    std::vector<std::string> locals;
    uint16_t nic;
    std::vector<std::string> names;
    uint16_t used;
  } cases[] = {
      {{"127.0.0.1", "127.0.0.2"}, 1, {"me_00", "me_10"}, 1},
      {{"127.0.0.1"}, 0, {"me_00"}, 1},
      {{"127.0.0.1", "127.0.0.2"}, 2, {"me_00", "me_01", "me_10", "me_11"}, 2},
      {{"127.0.0.1"}, 12, {"me_00", "me_01", "me_02", "me_03", "me_04", "me_05", "me_06", "me_07", "me_08", "me_09"},
       10},
      {{}, 1, {}, 0},
  };
  for (const auto& k : cases) {
    owner_.locals = k.locals;
    owner_.nic = k.nic;
    start("peer");
    std::vector<std::string> names, peerNames;
    for (auto& d : connector_->detectClients) names.push_back(d->name);
    for (auto& p : connector_->peers) peerNames.push_back(p.name);
    EXPECT_EQ(names, k.names) << k.nic;
    EXPECT_EQ(peerNames, k.names) << k.nic;
    EXPECT_EQ(getTargetNIC(connector_.get()), k.used);
    for (size_t i = 0; i < getPeerNumbers(connector_.get()); ++i)
      EXPECT_EQ(getPeer(connector_.get(), i)->localIP, k.locals[i / k.used]);
    // Without a local address nothing starts, not even the timer.
    EXPECT_EQ(connector_->infoTimer == nullptr, k.locals.empty());
    connector_.reset();
    spin(2);
  }
}

// Both detections report at once: the registration starts then, the 2000 ms timer later does
// nothing; 700 every 100 ms, through a 702, until a 701 (even one without a target).
TEST_F(Punch, RegistrationAtTheLastReportRepeatedUntil701) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  detection(answer_public);
  ScriptServer& shunt = server(s1_, kTCPShuntPort);
  owner_.locals = {"127.0.0.1", "127.0.0.2"};
  start("peer");
  ASSERT_TRUE(run_until([&] { return shunt.frame_count() == 1; }));
  const std::string text = "1;me;peer;2;3:3:;198.51.100.4:5000;198.51.100.4:5010;";
  EXPECT_EQ(registrations(shunt)[0], "700 " + text + std::string(1, '\0'));
  EXPECT_EQ(owner_.finished, 1);
  EXPECT_EQ(connector_->bShunt, 1);

  struct Step {
    uint32_t reply;
    std::chrono::milliseconds advance;
    size_t sent;
  } steps[] = {{0, 99ms, 1}, {0, 1ms, 2}, {CMD_TCP_SHUNT_REG_FAIL_RSP, 100ms, 3}, {0, 100ms, 4},
               {CMD_TCP_SHUNT_REG_RSP, 100ms, 4}, {0, 2500ms, 4}};
  for (const auto& s : steps) {
    if (s.reply) {
      ScriptServer::send(*shunt.links()[0], s.reply, std::string("0:0;;;\0", 7));
      spin();
    }
    clock.advance(s.advance);
    run_until([&] { return shunt.frame_count() >= s.sent; });
    spin(5);
    EXPECT_EQ(shunt.frame_count(), s.sent) << s.advance.count() << " ms after " << s.reply;
  }
  for (const auto& r : registrations(shunt)) EXPECT_EQ(r, "700 " + text + std::string(1, '\0'));
  EXPECT_EQ(owner_.finished, 1);
  EXPECT_EQ(connector_->shunt->lastAnswer, "0:0;;;");
  EXPECT_TRUE(connector_->attempts.empty());
}

// A detection that failed is registered as "0" with type -1; a client's repeated failure counts
// once, so it cannot complete the count while another client has not answered; its success after
// the failure still fills its record.
TEST_F(Punch, FailedDetectionsAndReportsCountedOncePerClient) {
  std::map<std::string, ScriptServer::Link*> links;
  detection([&](ScriptServer::Link& l, const std::string& name) { links[name] = &l; });
  ScriptServer& shunt = server(s1_, kTCPShuntPort);
  owner_.locals = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  start("");
  ASSERT_TRUE(run_until([&] { return links.size() == 3; }));
  ScriptServer::send(*links["me_00"], 602, "");
  ScriptServer::send(*links["me_00"], 602, "");
  ScriptServer::send(*links["me_10"], 614, "");
  ASSERT_TRUE(run_until([&] { return connector_->resultCount == 2; }));
  spin(20);
  EXPECT_EQ(connector_->resultCount, 2);
  EXPECT_TRUE(shunt.links().empty());
  answer_public(*links["me_10"], "me_10");
  spin(20);
  EXPECT_TRUE(shunt.links().empty());
  answer_public(*links["me_20"], "me_20");
  ASSERT_TRUE(run_until([&] { return shunt.frame_count() == 1; }));
  EXPECT_EQ(registrations(shunt)[0], "700 0;me;3;-1:3:3:;0;198.51.100.4:5010;198.51.100.4:5020;" + std::string(1, '\0'));
  EXPECT_EQ(owner_.finished, 1);
}

// A detection that never answers: the registration goes at 2000 ms without its address.
TEST_F(Punch, RegistrationAtTwoSecondsWithoutAnAnswer) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  ScriptServer& silent = server(s1_, kTCPDetectPort);
  ScriptServer& shunt = server(s1_, kTCPShuntPort);
  owner_.locals = {"127.0.0.1"};
  start("peer");
  ASSERT_TRUE(run_until([&] { return silent.frame_count() == 1; }));
  clock.advance(1999ms);
  spin(20);
  EXPECT_TRUE(shunt.links().empty());
  EXPECT_EQ(owner_.finished, 0);
  clock.advance(1ms);
  ASSERT_TRUE(run_until([&] { return shunt.frame_count() == 1; }));
  EXPECT_EQ(registrations(shunt)[0], "700 1;me;peer;1;-1:;0;" + std::string(1, '\0'));
  EXPECT_EQ(owner_.finished, 1);
}

// L = T = 2: peer i*T + j connects from its local address and port to target i + j*L; targets that
// are port 0, empty or no ip:port start nothing; a connection that completes goes out as type 2.
TEST_F(Punch, PairingOfPeersToTargetsAndTheTokenRules) {
  connector_.reset(alloc_CSTUNTCPExWithOps(&loop_, &owner_, Owner::ops()));
  connector_->nTargetNIC = 2;
  for (int k = 0; k < 4; ++k) {
    TCPPeerUtil p;
    std::snprintf(p.localIP, sizeof p.localIP, "%s%d", block_.c_str(), 10 + k);
    connector_->peers.push_back(p);
  }
  std::vector<std::string> targets;
  for (int t = 0; t < 4; ++t) {
    ScriptServer& s = server(block_ + std::to_string(20 + t), 0);
    targets.push_back(block_ + std::to_string(20 + t) + ":" + std::to_string(port_of(s.listener()->handle)));
  }
  HandleShuntAnswer(connector_->shunt.get(), "1:2;x;y;" + targets[0] + ";" + targets[1] + ";" + targets[2] + ";" +
                                                 targets[3]);
  ASSERT_TRUE(run_until([&] { return owner_.offered.size() == 4; }));
  const int from[] = {0, 2, 1, 3};  // the peer each target hears from
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(servers_[static_cast<size_t>(t)]->links().size(), 1u) << t;
    EXPECT_EQ(servers_[static_cast<size_t>(t)]->links()[0]->source, block_ + std::to_string(10 + from[t])) << t;
  }
  for (auto& o : owner_.offered) EXPECT_EQ(o.second, 2u);
  EXPECT_TRUE(connector_->attempts.empty());

  // Port 0, an empty token, a bad address and the trailing empty token start nothing; the last
  // target in place starts peer 3 alone.
  owner_.offered.clear();
  HandleShuntAnswer(connector_->shunt.get(),
                    "1:2;x;y;" + block_ + "20:0;;300.1.1.1:5;" + targets[3] + ";");
  ASSERT_TRUE(run_until([&] { return owner_.offered.size() == 1; }));
  spin(20);
  EXPECT_EQ(owner_.offered.size(), 1u);
  EXPECT_EQ(servers_[3]->links().size(), 2u);
  EXPECT_EQ(servers_[3]->links()[1]->source, block_ + "13");
  // Fewer than four tokens: nothing.
  HandleShuntAnswer(connector_->shunt.get(), "1:2;x;" + targets[0]);
  spin(20);
  EXPECT_EQ(servers_[0]->links().size(), 1u);
}

TEST_F(Punch, RegistrationTextAndItsCutAt509Characters) {
  connector_.reset(alloc_CSTUNTCPExWithOps(&loop_, &owner_, Owner::ops()));
  TCPPeerUtil p;
  std::snprintf(p.publicIP, sizeof p.publicIP, "1.2.3.4");
  p.publicPort = 5000;
  p.natType = 3;
  connector_->peers.push_back(p);
  EXPECT_EQ(ComposeRegShuntText(connector_.get(), "me", "peer"), "1;me;peer;1;3:;1.2.3.4:5000;");
  EXPECT_EQ(ComposeRegShuntText(connector_.get(), "me", ""), "0;me;1;3:;1.2.3.4:5000;");

  // Twenty records of 36 characters each do not fit: the leading whole records that fit are kept.
  std::snprintf(p.publicIP, sizeof p.publicIP, "203.0.113.200");
  p.publicPort = 65000;
  p.natType = -2000000000;
  connector_->peers.assign(20, p);
  const std::string text = ComposeRegShuntText(connector_.get(), std::string(40, 'a'), std::string(40, 'b'));
  EXPECT_LE(text.size(), kShuntRequestMax);
  auto tokens = StringToken(text, ';');
  const size_t n = std::stoul(tokens.at(3));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 20u);
  EXPECT_EQ(tokens.size(), 3 + 1 + 1 + n + 1);  // head, N, types, addresses, trailing empty
  EXPECT_EQ(StringToken(tokens[4], ':').size(), n + 1);
  // One more record would not have fitted.
  EXPECT_GT(text.size() + std::string("-2000000000:203.0.113.200:65000;").size(), kShuntRequestMax);
}

}  // namespace
}  // namespace velmor
