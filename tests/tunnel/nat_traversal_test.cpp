// Tunnels between two sites behind NAT routers in network namespaces (nat_sites.h): the stub's
// servers in the internet between them, velmor-peer host behind router A (a real Apache serving
// 20 MB) and velmor-peer client behind router B; curl in B's host fetches the file through the
// mapped port. The relay carries the tunnel at the time-out when it is the only connector, or when
// hole punching cannot get through a fully random NAT; through port-preserving NATs TCP hole
// punching gets a type-2 tunnel, and UDP hole punching a type-4 one over KCP or, with a client
// announcing an older kit, over the reduced TCP, also with lossy routers. And what a host behind each
// kind of router learns of its public address.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stub.h"
#include "nat_sites.h"
#include "process.h"
#include "static_site.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using dravon::test::TempDir;
using test::NatSites;
using test::PrintingProcess;

constexpr const char* kControl = "203.0.113.1:7000";
constexpr const char* kRelayIP = "203.0.113.3";
constexpr const char* kService = "8080";
constexpr const char* kMapped = "9000";

// The stub to run: VELMOR_CLOUD_STUB in the environment, else the one of this tree.
std::string stub_program() {
  const char* given = std::getenv("VELMOR_CLOUD_STUB");
  return given && *given ? given : VELMOR_CLOUD_STUB;
}


std::string sha256_of(const std::string& path) {
  auto r = dravon::test::run({"sha256sum", path}, 30s);
  return r.out.substr(0, 64);
}

// The text between `from` and the next `to` (the end for an empty `to`); "" without `from`.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const size_t begin = start + from.size();
  const size_t end = to.empty() ? std::string::npos : text.find(to, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::vector<std::string> peer(std::vector<std::string> args) {
  args.insert(args.begin(), VELMOR_PEER);
  return args;
}

// Host behind A, client behind B, the stub in between, each set to the connection types `mask`.
class Traversal : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NatSites::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    client_.reset();
    host_.reset();
    if (httpd_) httpd_->stop(5s);
    httpd_.reset();
    stub_.reset();
    sites_.reset();
  }

  void start_sites(const std::vector<std::string>& options) {
    sites_ = std::make_unique<NatSites>(options);
    ASSERT_TRUE(sites_->ok());
    const std::string servers = std::string(NatSites::kServers[0]) + "," + NatSites::kServers[1] + "," +
                                NatSites::kServers[2] + "," + NatSites::kServers[3] + "," + NatSites::kServers[4];
    stub_ = std::make_unique<PrintingProcess>(
        sites_->in("inet", {"python3", stub_program(), "--listen", kControl, "--servers", servers, "--relay",
                            std::string(kRelayIP) + ":0", "--log", dir_ / "stub.log"}),
        dir_ / "stub.out");
    const std::string line = stub_->wait_line("relay listening ", 10s);
    ASSERT_NE(line, "") << test::read_text(dir_ / "stub.out");
    relay_ = std::string(kRelayIP) + ":" + line.substr(16);
  }

  // Apache in A's host on 127.0.0.1:8080 with a 20 MB file of random bytes.
  void start_apache() {
    const std::string www = dir_ / "www", run = dir_ / "apache";
    ::mkdir(www.c_str(), 0755);
    ::mkdir(run.c_str(), 0755);
    test::write_random_file(www + "/big.bin", 20 * 1024 * 1024, 11);
    const std::string conf =
        test::write_static_apache_conf(std::string("127.0.0.1:") + kService, run, www);
    httpd_ = std::make_unique<dravon::test::Process>(dravon::test::Process::start(
        sites_->in("ha", {"setsid", "apache2", "-f", conf, "-DFOREGROUND"})));
    ASSERT_TRUE(dravon::test::eventually(
        [&] {
          return dravon::test::run(sites_->in("ha", {"curl", "-s", "-o", "/dev/null", "--max-time", "1",
                                                     std::string("http://127.0.0.1:") + kService + "/"}))
                     .exit_code == 0;
        },
        10s))
        << test::read_text(run + "/error.log");
  }

  std::string config(const std::string& name, int mask) {
    const std::string d = dir_ / name;
    ::mkdir(d.c_str(), 0755);
    const std::string json = "{\"P2PProxy\": {\"P2PConnectionTypeConfig\": \"" + std::to_string(mask) + "\"}}\n";
    std::ofstream(d + "/host.json") << json;
    std::ofstream(d + "/client.json") << json;
    return d;
  }

  // The host and the client with the same mask and time-out, and options of their own; the host's
  // tunnel line.
  std::string start_peers(int mask, int timeoutMs, const std::vector<std::string>& hostOptions = {},
                          const std::vector<std::string>& clientOptions = {}) {
    start_host(mask, timeoutMs, hostOptions);
    start_client(mask, timeoutMs, clientOptions, true);
    return host_->wait_line("tunnel ", 30s);
  }

  void start_host(int mask, int timeoutMs, const std::vector<std::string>& options) {
    std::vector<std::string> host = {"host", "--sid", "SID-1", "--control", kControl, "--timeout",
                                     std::to_string(timeoutMs), "--allow", kService, "--local-ip",
                                     NatSites::kHostA, "--config", config("a", mask)};
    host.insert(host.end(), options.begin(), options.end());
    host_ = std::make_unique<PrintingProcess>(sites_->in("ha", peer(host)), dir_ / "host.out");
    EXPECT_EQ(host_->wait_line("result ", 10s), "result 0");
  }

  // True when the client's connection and its port map came up; a failure is a test failure only
  // when `expectUp`.
  bool start_client(int mask, int timeoutMs, const std::vector<std::string>& options, bool expectUp) {
    std::vector<std::string> client = {"client", "--sid", "SID-1", "--id", "CID-1", "--control", kControl,
                                       "--timeout", std::to_string(timeoutMs), "--map",
                                       std::string(kMapped) + ":" + kService, "--local-ip", NatSites::kHostB,
                                       "--relay", relay_, "--config", config("b", mask)};
    client.insert(client.end(), options.begin(), options.end());
    client_ = std::make_unique<PrintingProcess>(sites_->in("hb", peer(client)), dir_ / "client.out");
    const std::string result = client_->wait_line("result ", 30s);
    const std::string map = result == "result 0" ? client_->wait_line("map ", 30s) : "";
    if (expectUp) {
      EXPECT_EQ(result, "result 0");
      EXPECT_EQ(map, "map 0");
    }
    return result == "result 0" && map == "map 0";
  }

  // curl in B's host through the mapped port: the file byte for byte.
  void fetch_through_tunnel() {
    const std::string got = dir_ / "got.bin";
    auto r = dravon::test::run(
        sites_->in("hb", {"curl", "-s", "--max-time", "60", "-o", got,
                          std::string("http://127.0.0.1:") + kMapped + "/big.bin"}),
        90s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sha256_of(got), sha256_of(dir_ / "www/big.bin"));
  }

  std::string output(const std::unique_ptr<PrintingProcess>& p, const char* name) {
    return p ? test::read_text(dir_ / name) : std::string();
  }

  TempDir dir_{"velmor-nat"};
  std::string relay_;  // the stub's relay server
  std::unique_ptr<NatSites> sites_;
  std::unique_ptr<PrintingProcess> stub_;
  std::unique_ptr<dravon::test::Process> httpd_;
  std::unique_ptr<PrintingProcess> host_, client_;
};

TEST_F(Traversal, RelayAloneCarriesTheTunnelAtTheTimeOut) {
  start_sites({});
  start_apache();
  const std::string tunnel = start_peers(8, 2500);
  EXPECT_EQ(tunnel.rfind("tunnel 8 CID-1_p2pclient CID-1 " + relay_, 0), 0u) << tunnel;
  EXPECT_NE(output(host_, "host.out").find("Use relay instead client\n"), std::string::npos);
  EXPECT_NE(output(client_, "client.out").find("Use relay instead server\n"), std::string::npos);
  EXPECT_NE(test::read_text(dir_ / "stub.log").find("relay join id=CID-1 "), std::string::npos);
  fetch_through_tunnel();
}

TEST_F(Traversal, HolePunchingThroughPortPreservingRoutersBeforeTheRelayStarts) {
  start_sites({});
  start_apache();
  const std::string tunnel = start_peers(10, 8000);
  EXPECT_EQ(tunnel.rfind("tunnel 2 CID-1_p2pclient CID-1 203.0.113.20:", 0), 0u) << tunnel;
  // The relay starts only after hole punching had its 4000 ms.
  EXPECT_EQ(output(host_, "host.out").find("Use relay instead"), std::string::npos);
  EXPECT_EQ(test::read_text(dir_ / "stub.log").find("relay join"), std::string::npos);
  fetch_through_tunnel();
}

TEST_F(Traversal, AFullyRandomRouterDefeatsHolePunchingAndTheRelayTakesOver) {
  start_sites({"b-random"});
  start_apache();
  const std::string tunnel = start_peers(10, 6000);
  EXPECT_EQ(tunnel.rfind("tunnel 8 CID-1_p2pclient CID-1 " + relay_, 0), 0u) << tunnel;
  EXPECT_NE(output(host_, "host.out").find("Use relay instead client\n"), std::string::npos);
  // Both registered with the shunt server and were paired: the punches were tried.
  EXPECT_NE(test::read_text(dir_ / "stub.log").find("shunt pair id="), std::string::npos);
  fetch_through_tunnel();
}

// Only UDP hole punching allowed (mask 4): the client's kit version picks the stream on both ends,
// KCP from 4 on, the reduced TCP below; each also with 5% of the packets between site A and the
// rest lost each way from the start, so the set-up's datagrams (detection, shunt, ping, the
// stream's handshake) are lost as well as the file's.
struct UdpCase {
  const char* name;
  const char* kitVersion;  // the client's; "" for the current one
  const char* stream;      // as both ends log it
  int loss;                // percent lost each way from the start
};

void PrintTo(const UdpCase& c, std::ostream* os) {
  *os << c.name << " (client kit " << (*c.kitVersion ? c.kitVersion : "current") << ", stream " << c.stream
      << ", " << c.loss << "% lost each way)";
}

class UdpTraversal : public Traversal, public testing::WithParamInterface<UdpCase> {};

TEST_P(UdpTraversal, TypeFourTunnelCarriesTheFile) {
  const UdpCase& c = GetParam();
  start_sites(c.loss ? std::vector<std::string>{"loss=" + std::to_string(c.loss)} : std::vector<std::string>{});
  start_apache();
  std::vector<std::string> clientOptions = {"--log-level", "3"};
  if (*c.kitVersion) clientOptions.insert(clientOptions.end(), {"--kit-version", c.kitVersion});
  // With loss the shunt server's pairing (one query, one notification each way) can still be lost
  // and that set-up fails, as over any lossy path: the phone tries again once the host's side of it
  // has ended, up to six times here (about one set-up in four fails at this loss).
  start_host(4, 8000, {"--log-level", "3"});
  const int attempts = c.loss ? 6 : 1;
  int tries = 0;
  bool up = false;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    tries = attempt;
    if ((up = start_client(4, 8000, clientOptions, attempt == attempts))) break;
    if (attempt < attempts) std::cout << "set-up " << attempt << " failed:\n" << output(client_, "client.out");
    client_.reset();
    std::this_thread::sleep_for(9s);  // the host's side of that set-up has timed out too
  }
  // In the log, so that a worse rate of failed set-ups shows.
  RecordProperty("setup_tries", tries);
  std::cout << "set-up tries: " << tries << " of at most " << attempts << (up ? "" : ", none came up") << std::endl;
  const std::string tunnel = host_->wait_line("tunnel ", 30s);
  EXPECT_EQ(tunnel.rfind("tunnel 4 CID-1_p2pclient CID-1 203.0.113.20:", 0), 0u)
      << tunnel << "\nhost:\n" << output(host_, "host.out") << "client:\n" << output(client_, "client.out");
  const std::string uses = std::string("[info1]use UDP protocol type ") + c.stream + "\n";
  EXPECT_NE(output(host_, "host.out").find(uses), std::string::npos) << output(host_, "host.out");
  EXPECT_NE(output(client_, "client.out").find(uses), std::string::npos) << output(client_, "client.out");
  // Paired by the stub's UDP shunt server, each told the other's addresses.
  EXPECT_NE(test::read_text(dir_ / "stub.log").find("cmd=-234 id=CID-1 "), std::string::npos);
  fetch_through_tunnel();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UdpTraversal,
    testing::Values(UdpCase{"Kcp", "", "qtcp", 0}, UdpCase{"KcpLossy", "", "qtcp", 5},
                    UdpCase{"ReducedTcp", "3.1.0", "lwip", 0}, UdpCase{"ReducedTcpLossy", "3.1.0", "lwip", 5}),
    [](const testing::TestParamInfo<UdpCase>& info) { return std::string(info.param.name); });

// velmor-peer tunnel behind A (hole punching only): the public address that detection reports is
// router A's WAN address; its port is the local port the punches bind to behind a port-preserving
// router and another one behind a fully random one.
TEST_F(Traversal, DetectedPublicAddressBehindEachKindOfRouter) {
  for (bool random : {false, true}) {
    SCOPED_TRACE(random ? "fully random" : "port-preserving");
    TearDown();
    start_sites(random ? std::vector<std::string>{"a-random"} : std::vector<std::string>{});
    const std::vector<std::string> common = {"--direct", kControl, "--timeout", "6000", "--mask", "2", "--tcp-detect",
                                             std::string(NatSites::kServers[0]) + "," + NatSites::kServers[1],
                                             "--tcp-shunt", NatSites::kServers[0]};
    auto args = [&](std::vector<std::string> a) {
      a.insert(a.end(), common.begin(), common.end());
      return peer(a);
    };
    client_ = std::make_unique<PrintingProcess>(
        sites_->in("hb", args({"tunnel", "--role", "listen", "--id", "B", "--local-ip", NatSites::kHostB})),
        dir_ / "b.out");
    host_ = std::make_unique<PrintingProcess>(
        sites_->in("ha", args({"tunnel", "--role", "connect", "--id", "A", "--peer", "B", "--local-ip",
                               NatSites::kHostA, "--log-level", "6"})),
        dir_ / "a.out");
    // "client: 0x... bind to 192.0.2.2:Q, connect to 203.0.113.20:P"
    const std::string bind = host_->wait_line("[debug2]client: ", 10s);
    const std::string localPort = between(bind, " bind to 192.0.2.2:", ",");
    ASSERT_NE(localPort, "") << bind;
    EXPECT_NE(between(bind, "connect to 203.0.113.20:", ""), "") << bind;
    // The last detection record is the verdict (616): "local:IP:R, public:IP:P, nNATType:N, nBehind:1".
    std::string verdict;
    for (const auto& l : host_->lines())
      if (l.find("[ProcessNatDetectInfo]") != std::string::npos) verdict = l;
    const std::string publicAddress = between(verdict, "public:", ",");
    EXPECT_NE(verdict.find("nBehind:1"), std::string::npos) << verdict;
    ASSERT_EQ(publicAddress.rfind(std::string(NatSites::kWanA) + ":", 0), 0u) << verdict;
    const std::string publicPort = publicAddress.substr(std::strlen(NatSites::kWanA) + 1);
    if (random) {
      EXPECT_NE(publicPort, localPort);
    } else {
      EXPECT_EQ(publicPort, localPort);
      EXPECT_EQ(host_->wait_line("up ", 10s).rfind("up 2 203.0.113.20:", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace velmor
