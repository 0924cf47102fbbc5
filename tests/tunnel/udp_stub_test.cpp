// Type-4 tunnels through velmor-cloud-stub's UDP NAT-detection and shunt servers, on loopback
// addresses of the test's own (127.39.N.x): velmor-peer tunnel with either stream, and velmor-peer
// host and client with only UDP hole punching allowed, the client announcing an older kit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cloud_stub.h"
#include "p2p_param.h"
#include "peer_run.h"
#include "stun_udp.h"
#include "dravon/unique_fd.h"
#include "process.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using dravon::test::eventually;
using dravon::test::TempDir;
using test::CloudStub;
using test::PrintingProcess;

// The stub with its UDP servers on 127.39.N.3 (shunt), .4 and .5 (detection), N drawn until the
// fixed ports are free there.
struct StubNet {
  explicit StubNet(const TempDir& dir) {
    std::mt19937 draw(std::random_device{}());
    for (int attempt = 0; attempt < 20 && !stub; ++attempt) {
      n = static_cast<int>(draw() % 250) + 1;
      const std::string servers = at(1) + "," + at(2) + "," + at(3) + "," + at(4) + "," + at(5);
      try {
        stub = std::make_unique<CloudStub>(dir, std::vector<std::string>{"--listen", at(1) + ":0", "--servers", servers});
      } catch (const std::runtime_error&) {
      }
    }
  }
  std::string at(int host) const { return "127.39." + std::to_string(n) + "." + std::to_string(host); }
  std::string control() const { return at(1) + ":" + std::to_string(stub->port()); }

  int n = 0;
  std::unique_ptr<CloudStub> stub;
};

std::vector<std::string> peer(std::vector<std::string> args) {
  args.insert(args.begin(), VELMOR_PEER);
  return args;
}

bool exited_zero(dravon::test::Process& p) {
  auto status = p.wait(std::chrono::seconds(5));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(UdpPunchThroughStub, TunnelOverEitherStreamCarriesFramesBothWays) {
  for (const std::string stream : {"qtcp", "lwip"}) {
    SCOPED_TRACE(stream);
    TempDir dir("velmor-udp");
    StubNet net(dir);
    ASSERT_TRUE(net.stub);
    const std::vector<std::string> udp = {"--udp-detect", net.at(4) + "," + net.at(5), "--udp-shunt", net.at(3),
                                          "--udp-stream", stream, "--direct", net.control(), "--timeout", "8000",
                                          "--mask", "4"};
    auto listen_args = peer({"tunnel", "--role", "listen", "--id", "gw-srv", "--local-ip", net.at(11), "--send",
                             "7:0:2:80:40000:pong"});
    listen_args.insert(listen_args.end(), udp.begin(), udp.end());
    PrintingProcess listening(listen_args, dir / "listen.out");
    auto connect_args = peer({"tunnel", "--role", "connect", "--id", "phone", "--peer", "gw-srv", "--local-ip",
                              net.at(12), "--send", "7:0:1:40000:80:ping"});
    connect_args.insert(connect_args.end(), udp.begin(), udp.end());
    PrintingProcess connecting(connect_args, dir / "connect.out");
    EXPECT_NE(connecting.wait_line("up 4 " + net.at(11) + ":", std::chrono::seconds(8)), "") << net.stub->log();
    EXPECT_NE(listening.wait_line("up 4 " + net.at(12) + ":", std::chrono::seconds(8)), "");
    EXPECT_EQ(connecting.wait_line("frame "), "frame 7 0 2 80 40000 706f6e67");
    EXPECT_EQ(listening.wait_line("frame "), "frame 7 0 1 40000 80 70696e67");
    const std::string log = net.stub->log();
    EXPECT_NE(log.find("name=gw-srv_00"), std::string::npos) << log;
    EXPECT_NE(log.find("name=phone_00"), std::string::npos);
    EXPECT_NE(log.find("len=848 cmd=-234 id=gw-srv peer_id=phone"), std::string::npos);
    EXPECT_NE(log.find("len=848 cmd=-234 id=phone peer_id=gw-srv"), std::string::npos);
    connecting.process().signal(SIGTERM);
    EXPECT_TRUE(exited_zero(connecting.process()));
    EXPECT_EQ(listening.wait_line("down"), "down");
    EXPECT_TRUE(exited_zero(listening.process()));
  }
}

// Host and client allow only UDP hole punching; a client announcing a kit below 4 keeps both ends
// on the reduced TCP (had one end picked KCP, no stream would come up).
TEST(UdpPunchThroughStub, HostAndOlderClientKitMeetOverTheReducedTcp) {
  for (const std::string version : {"", "3.1.0"}) {
    SCOPED_TRACE(version.empty() ? "current kit" : version);
    TempDir dir("velmor-udp");
    for (const char* file : {"host.json", "client.json"})
      std::ofstream(dir / file) << R"({"P2PProxy":{"P2PConnectionTypeConfig":"4"}})";
    StubNet net(dir);
    ASSERT_TRUE(net.stub);
    PrintingProcess host(peer({"host", "--sid", "SID-1", "--control", net.control(), "--timeout", "5000",
                               "--local-ip", net.at(11), "--config", dir.path()}),
                         dir / "host.out");
    ASSERT_EQ(host.wait_line("result "), "result 0") << net.stub->log();
    std::vector<std::string> client_args = {"client", "--sid", "SID-1", "--id", "CID-1", "--control", net.control(),
                                            "--timeout", "8000", "--map", std::to_string(test::free_port(SOCK_STREAM)) + ":80", "--local-ip", net.at(12),
                                            "--config", dir.path()};
    if (!version.empty()) client_args.insert(client_args.end(), {"--kit-version", version});
    PrintingProcess client(peer(client_args), dir / "client.out");
    EXPECT_EQ(client.wait_line("result ", std::chrono::seconds(10)), "result 0") << net.stub->log();
    EXPECT_NE(host.wait_line("tunnel 4 ", std::chrono::seconds(10)), "") << net.stub->log();
    if (!version.empty()) {
      EXPECT_NE(net.stub->log().find(version), std::string::npos);
    }
    client.process().signal(SIGTERM);
    host.process().signal(SIGTERM);
    EXPECT_TRUE(exited_zero(host.process()));
  }
}

// A socket on the wildcard address: the stub sees a source other than the record's local address,
// so the detection goes through the type probe and the queries until the stub knows the type.
TEST(UdpPunchThroughStub, DetectionBehindAnAddressRunsTheTypeProbe) {
  TempDir dir("velmor-udp");
  StubNet net(dir);
  ASSERT_TRUE(net.stub);
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  {
    std::unique_ptr<CSTUNUDP, STUNUDPDeleter> c(
        alloc_CSTUNUDP(&loop, kUDPProtocolQtcp, std::vector<std::string>{"0.0.0.0"}));
    SUDPXListen(c.get(), net.at(4), net.at(5), net.at(3), "gw-srv", nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (c->resultCount == 0 && std::chrono::steady_clock::now() < deadline) uv_run(&loop, UV_RUN_NOWAIT);
    ASSERT_EQ(c->resultCount, 1) << net.stub->log();
    const UDPPeerUtil& p = *c->peers[0];
    EXPECT_EQ(p.natType, 1);
    EXPECT_STRNE(p.publicIP, "");
    EXPECT_STRNE(p.publicIP, "0.0.0.0");
    EXPECT_EQ(p.publicPort, p.localPort);
    const std::string log = net.stub->log();
    for (const std::string& probe : {net.at(4) + ":10241", net.at(4) + ":10242", net.at(5) + ":10241",
                                    net.at(5) + ":10242"})
      EXPECT_NE(log.find("recv udp=" + probe), std::string::npos) << probe << "\n" << log;
  }
  for (int i = 0; i < 5; ++i) uv_run(&loop, UV_RUN_NOWAIT);
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

}  // namespace
}  // namespace velmor
