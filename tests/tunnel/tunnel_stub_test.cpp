// Tunnels set up through velmor-cloud-stub on 127.0.0.1: two velmor-peer processes that get a
// direct tunnel and trade frames, refusing and silent servers, and an intruder from an address the
// peer never announced, who is never offered to the key exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "base_packet.h"
#include "cloud_stub.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "instance_param.h"
#include "loop_fixture.h"

namespace velmor {
namespace {

using dravon::test::eventually;
using dravon::test::TempDir;
using test::CloudStub;
using test::PrintingProcess;

std::vector<std::string> peer_args(const std::vector<std::string>& options) {
  std::vector<std::string> a = {VELMOR_PEER, "tunnel"};
  a.insert(a.end(), options.begin(), options.end());
  return a;
}

bool exited_with(dravon::test::Process& p, int code) {
  auto status = p.wait(std::chrono::seconds(5));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// With random Diffie-Hellman values, and with the fixed ones of the known-answer configuration
// (its G above its P).
TEST(TunnelThroughStub, TwoPeersSetUpADirectTunnelAndTradeFramesBothWays) {
  for (const std::string config : {"", VELMOR_KNOWN_ANSWERS_DIR "/config"}) {
    SCOPED_TRACE(config.empty() ? "random values" : "fixed values");
    std::vector<std::string> extra;
    if (!config.empty()) extra = {"--config", config};
    TempDir dir("velmor-tunnel");
    CloudStub stub(dir);
    auto listen_args = peer_args({"--role", "listen", "--id", "gw-srv", "--direct", stub.address(), "--timeout", "5000",
                                  "--mask", "1", "--local-ip", "127.0.0.1", "--send", "7:0:2:80:40000:pong"});
    listen_args.insert(listen_args.end(), extra.begin(), extra.end());
    PrintingProcess listening(listen_args, dir / "listen.out");
    ASSERT_TRUE(eventually([&] { return stub.log().find("recv cmd=200") != std::string::npos; })) << stub.log();
    auto connect_args = peer_args({"--role", "connect", "--id", "phone", "--peer", "gw-srv", "--direct", stub.address(),
                                   "--timeout", "5000", "--mask", "1", "--local-ip", "127.0.0.1", "--send",
                                   "7:0:1:40000:80:ping:1"});
    connect_args.insert(connect_args.end(), extra.begin(), extra.end());
    PrintingProcess connecting(connect_args, dir / "connect.out");
    EXPECT_NE(connecting.wait_line("up 1 127.0.0.1:"), "");
    EXPECT_NE(listening.wait_line("up 1 127.0.0.1:"), "");
    EXPECT_EQ(connecting.wait_line("frame "), "frame 7 0 2 80 40000 706f6e67");
    EXPECT_EQ(listening.wait_line("frame "), "frame 7 0 1 40000 80 70696e673a31");
    const std::string log = stub.log();
    EXPECT_NE(log.find("text=gw-srv;127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("text=phone;gw-srv;127.0.0.1:"), std::string::npos) << log;
    connecting.process().signal(SIGTERM);
    EXPECT_TRUE(exited_with(connecting.process(), 0));
    // The other side hears the transport end.
    EXPECT_EQ(listening.wait_line("down"), "down");
    EXPECT_TRUE(exited_with(listening.process(), 0));
  }
}

TEST(TunnelThroughStub, ARefusingOrSilentServerEndsInFailureAtTheTimeOut) {
  for (const auto& options : std::vector<std::vector<std::string>>{{"--refuse", "206"}, {"--silent"}}) {
    SCOPED_TRACE(options[0]);
    TempDir dir("velmor-tunnel");
    CloudStub stub(dir, options);
    PrintingProcess connecting(peer_args({"--role", "connect", "--id", "phone", "--peer", "gw-srv", "--direct",
                                          stub.address(), "--timeout", "300", "--mask", "1", "--local-ip",
                                          "127.0.0.1"}),
                               dir / "connect.out");
    EXPECT_TRUE(exited_with(connecting.process(), 1));
    auto lines = connecting.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "failed");
    EXPECT_NE(stub.log().find("recv cmd=203"), std::string::npos);
  }
}

class Intruder : public test::Loop {
 protected:
  static void answered(void* self, ConnTunnelServer* t) {
    auto* me = static_cast<Intruder*>(self);
    me->tunnel_.reset(alloc_ConnTunnel(t->loop, t));
    free_ConnTunnelServer(t);
    me->answerer_ = nullptr;
  }
  void TearDown() override {
    tunnel_.reset();
    free_ConnTunnelServer(answerer_);
    settle();
    Loop::TearDown();
  }
  ConnTunnelServer* answerer_ = nullptr;
  ConnTunnelPtr tunnel_;
};

// Any host that finds the listening port could otherwise race the peer into the key exchange.
TEST_F(Intruder, AConnectionFromAnAddressThePeerDidNotAnnounceIsNeverOffered) {
  TempDir dir("velmor-tunnel");
  CloudStub stub(dir);
  ResetInstanceConfig();
  auto p = alloc_p2pparam();
  SetP2PServerParam(p.get(), "gw-srv", "", "", "", "", "", "", "127.0.0.1", stub.port(), "", 0);
  p->LocalIPs = std::vector<std::string>{"127.0.0.1"};
  ASSERT_EQ(Config_SetP2PConnectionTypeConfig(1), 1);
  answerer_ = alloc_ConnTunnelServer(&loop_, std::move(p), nullptr, nullptr);
  ASSERT_NE(answerer_, nullptr);
  tryListen(answerer_, 10000, answered, nullptr, this);
  ASSERT_TRUE(run_until([&] { return stub.log().find("sent cmd=201") != std::string::npos; }));

  // The intruder connects from 127.0.0.2 and offers a key exchange of its own at once.
  dravon::UniqueFd intruder(::socket(AF_INET, SOCK_STREAM, 0));
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &sin.sin_addr);
  ASSERT_EQ(::bind(intruder.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
  sin.sin_port = htons(answerer_->direct->listeners[0]->port);
  ::inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  ASSERT_EQ(::connect(intruder.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
  uint8_t offer[24];
  store_le64(offer, 23);
  store_le64(offer + 8, 5);
  store_le64(offer + 16, 8);
  const std::string frame = test::frame_of(PACKET_CMD_KEYEXCHANGE, std::string(reinterpret_cast<char*>(offer), 24));
  ASSERT_EQ(::send(intruder.get(), frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  ASSERT_TRUE(run_until([&] { return answerer_->direct->held.size() == 1; }));
  EXPECT_TRUE(answerer_->candidates.empty());

  // The peer announces 127.0.0.1 only: the tunnel is set up with it, the intruder closed unanswered.
  PrintingProcess connecting(peer_args({"--role", "connect", "--id", "phone", "--peer", "gw-srv", "--direct",
                                        stub.address(), "--timeout", "5000", "--mask", "1", "--local-ip",
                                        "127.0.0.1"}),
                             dir / "connect.out");
  ASSERT_TRUE(run_until([&] { return tunnel_ != nullptr; }));
  const TunnelInfo* info = GetConnTunnelInfomation(tunnel_.get());
  EXPECT_EQ(info->m_nP2PType, kConnDirectTCP);
  EXPECT_EQ(std::string(info->m_strPeerAddress).rfind("127.0.0.1:", 0), 0u) << info->m_strPeerAddress;
  EXPECT_NE(connecting.wait_line("up 1 127.0.0.1:"), "");
  char b;
  ssize_t n = -1;
  ASSERT_TRUE(run_until([&] { return (n = ::recv(intruder.get(), &b, 1, MSG_DONTWAIT)) >= 0; }));
  EXPECT_EQ(n, 0) << "the intruder was answered";
  ResetInstanceConfig();
}

}  // namespace
}  // namespace velmor
