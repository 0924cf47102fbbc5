// Remote access end to end on 127.0.0.1: velmor-cloud-stub as the control and direct-connection
// server, velmor-peer as the host (the gateway) and as the client (the phone) mapping a local port
// to a real Apache serving static files; curl fetches through the tunnel. Then the client goes away
// (the host reports the tunnel down), and the host stops (112, and every tunnel closes).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stub.h"
#include "peer_run.h"
#include "process.h"
#include "static_site.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using dravon::test::Process;
using dravon::test::TempDir;
using test::CloudStub;
using test::PrintingProcess;

uint16_t free_port() { return test::free_port(SOCK_STREAM); }

bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Apache serving static files on a free port (static_site.h).
class StaticApache {
 public:
  StaticApache(const std::string& runDir, const std::string& docRoot) : runDir_(runDir) {
    port_ = free_port();
    const std::string conf = test::write_static_apache_conf("127.0.0.1:" + std::to_string(port_), runDir, docRoot);
    httpd_ = Process::start({"setsid", "apache2", "-f", conf, "-DFOREGROUND"});
    if (!dravon::test::eventually([&] { return accepts(port_); }, 10s))
      throw std::runtime_error("apache did not start: " + test::read_text(runDir + "/error.log"));
  }
  ~StaticApache() { httpd_.stop(5s); }
  uint16_t port() const { return port_; }

 private:
  std::string runDir_;
  uint16_t port_ = 0;
  Process httpd_;
};

std::vector<std::string> peer(std::vector<std::string> args) {
  args.insert(args.begin(), VELMOR_PEER);
  return args;
}

TEST(TunnelEndToEnd, CurlThroughATunnelToApacheThenClientAndHostGo) {
  TempDir dir("velmor-e2e");
  const std::string www = dir / "www", run = dir / "apache";
  ::mkdir(www.c_str(), 0755);
  ::mkdir(run.c_str(), 0755);
  test::write_random_file(www + "/big.bin", 20 * 1024 * 1024, 7);
  const std::string big = test::read_text(www + "/big.bin");
  StaticApache apache(run, www);
  CloudStub stub(dir);
  const std::string web = std::to_string(apache.port());

  PrintingProcess host(peer({"host", "--sid", "SID-1", "--control", stub.address(), "--timeout", "5000", "--allow",
                             web, "--local-ip", "127.0.0.1"}),
                       dir / "host.out");
  ASSERT_EQ(host.wait_line("result "), "result 0");
  const uint16_t local = free_port();
  auto client = std::make_unique<PrintingProcess>(
      peer({"client", "--sid", "SID-1", "--id", "CID-1", "--control", stub.address(), "--timeout", "5000", "--map",
            std::to_string(local) + ":" + web, "--local-ip", "127.0.0.1"}),
      dir / "client.out");
  ASSERT_EQ(client->wait_line("result ", 20s), "result 0");
  ASSERT_EQ(client->wait_line("map ", 20s), "map 0");
  EXPECT_EQ(host.wait_line("tunnel ").rfind("tunnel 1 CID-1_p2pclient CID-1 127.0.0.1:", 0), 0u);
  // The host's 108: the client's id, its NUL and zeros to 772 bytes.
  EXPECT_NE(stub.log().find("recv cmd=108 peer=127.0.0.1:"), std::string::npos);
  EXPECT_NE(stub.log().find("len=772 hex=4349442d31" + std::string(2 * 767, '0') + "\n"), std::string::npos);

  // One fetch, then ten at once, each byte for byte.
  const std::string url = "http://127.0.0.1:" + std::to_string(local) + "/big.bin";
  auto fetch = [&](int i) {
    const std::string out = dir / ("got" + std::to_string(i));
    auto r = dravon::test::run({"curl", "-s", "--max-time", "60", "-o", out, url}, 90s);
    EXPECT_EQ(r.exit_code, 0) << i;
    return test::read_text(out) == big;
  };
  EXPECT_TRUE(fetch(0));
  std::vector<std::thread> many;
  std::vector<int> same(10, 0);
  for (int i = 0; i < 10; ++i) many.emplace_back([&, i] { same[static_cast<size_t>(i)] = fetch(i + 1); });
  for (auto& t : many) t.join();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(same[static_cast<size_t>(i)]) << i;

  // The client goes: the host reports its tunnel down.
  client->process().stop();
  client.reset();
  EXPECT_EQ(host.wait_line("notify "), "notify 3, Client CID-1_p2pclient disconnect to Host CID-1");

  // A new client, then the host stops: 112 reaches the server and the client's tunnel closes.
  PrintingProcess again(peer({"client", "--sid", "SID-1", "--id", "CID-2", "--control", stub.address(), "--timeout",
                              "5000", "--map", std::to_string(free_port()) + ":" + web, "--local-ip", "127.0.0.1"}),
                        dir / "again.out");
  ASSERT_EQ(again.wait_line("map ", 20s), "map 0");
  host.process().stop();
  EXPECT_EQ(again.wait_line("down "), "down CID-2");
  EXPECT_TRUE(dravon::test::eventually([&] { return stub.log().find("recv cmd=112") != std::string::npos; }));
  EXPECT_NE(stub.log().find("sid=SID-1"), std::string::npos);
  // Both peers ended by themselves.
  EXPECT_TRUE(host.process().wait(5s).has_value());
  EXPECT_TRUE(again.process().wait(5s).has_value());
}

// The same client comes again: its old tunnel closes without a notification, the new one works,
// and only the new one's end is reported.
TEST(TunnelEndToEnd, AClientComingAgainReplacesItsTunnelSilently) {
  TempDir dir("velmor-e2e");
  CloudStub stub(dir);
  const std::string service = std::to_string(free_port());
  PrintingProcess host(peer({"host", "--sid", "SID-1", "--control", stub.address(), "--timeout", "5000", "--allow",
                             service, "--local-ip", "127.0.0.1"}),
                       dir / "host.out");
  ASSERT_EQ(host.wait_line("result "), "result 0");
  auto client = [&](const std::string& out) {
    return std::make_unique<PrintingProcess>(
        peer({"client", "--sid", "SID-1", "--id", "CID-1", "--control", stub.address(), "--timeout", "5000", "--map",
              std::to_string(free_port()) + ":" + service, "--local-ip", "127.0.0.1"}),
        dir / out);
  };
  auto first = client("first.out");
  ASSERT_EQ(first->wait_line("map ", 20s), "map 0");
  auto second = client("second.out");
  ASSERT_EQ(second->wait_line("map ", 20s), "map 0");
  EXPECT_EQ(first->wait_line("down "), "down CID-1");
  auto tunnels = [&] {
    int n = 0;
    for (const auto& l : host.lines()) n += l.rfind("tunnel ", 0) == 0;
    return n;
  };
  EXPECT_EQ(tunnels(), 2);
  EXPECT_EQ(host.wait_line("notify ", 500ms), "");
  second->process().stop();
  EXPECT_EQ(host.wait_line("notify "), "notify 3, Client CID-1_p2pclient disconnect to Host CID-1");
}

// The control server goes away while two tunnels are open: the host says so, stops, and both
// tunnels close with it.
TEST(TunnelEndToEnd, ServerLostWithTunnelsOpen) {
  TempDir dir("velmor-e2e");
  auto stub = std::make_unique<CloudStub>(dir);
  const uint16_t service = free_port();
  PrintingProcess host(peer({"host", "--sid", "SID-1", "--control", stub->address(), "--timeout", "5000", "--allow",
                             std::to_string(service), "--local-ip", "127.0.0.1"}),
                       dir / "host.out");
  ASSERT_EQ(host.wait_line("result "), "result 0");
  std::vector<std::unique_ptr<PrintingProcess>> clients;
  for (const char* id : {"CID-1", "CID-2"})
    clients.push_back(std::make_unique<PrintingProcess>(
        peer({"client", "--sid", "SID-1", "--id", id, "--control", stub->address(), "--timeout", "5000", "--map",
              std::to_string(free_port()) + ":" + std::to_string(service), "--local-ip", "127.0.0.1"}),
        dir / (std::string(id) + ".out")));
  for (auto& c : clients) ASSERT_EQ(c->wait_line("map ", 20s), "map 0");
  stub.reset();
  EXPECT_EQ(host.wait_line("notify "), "notify 2, host disconnect to wox server, but still have client connection");
  EXPECT_EQ(clients[0]->wait_line("down "), "down CID-1");
  EXPECT_EQ(clients[1]->wait_line("down "), "down CID-2");
  EXPECT_TRUE(host.process().wait(5s).has_value());
}

}  // namespace
}  // namespace velmor
