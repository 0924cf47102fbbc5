// Benchmark, run by hand: the tunnel agent against velmor-cloud-stub with its rendezvous server on
// 127.0.0.1 (a test CA made with openssl):
//   1. host start through the kit API (rendezvous request and registration): median and p99;
//   2. the rendezvous request alone beside curl posting the same body with the same CA: the ratio;
//   3. velmorm2m's resident memory idle and with 20 tunnels (velmor-peer client --rendezvous).
//   bench_tunnel_agent [STARTS]
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stub.h"
#include "conn_invoker.h"
#include "https_script.h"
#include "process.h"
#include "rendezvous.h"
#include "temp_dir.h"

using namespace velmor;
using Clock = std::chrono::steady_clock;
using dravon::test::TempDir;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %8.2f ms  p99 %8.2f ms  (n=%zu)\n", what, v[v.size() / 2],
              v[std::min(v.size() - 1, v.size() * 99 / 100)], v.size());
}

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 50;
  TempDir dir("agent-bench");
  test::make_test_ca(dir.path(), {"localhost"});
  test::CloudStub stub(dir, {"--rendezvous", "127.0.0.1:0", "--rendezvous-cert", dir / "localhost.pem",
                             "--rendezvous-key", dir / "localhost.key"});
  const uint16_t rdzPort = stub.rendezvous_port();
  if (rdzPort == 0) {
    std::fprintf(stderr, "velmor-cloud-stub has no rendezvous server\n");
    return 1;
  }
  ConnInvokerSettings s;
  s.rendezvousPort = rdzPort;
  s.controlPort = stub.port();
  s.caFile = dir / "ca.pem";
  s.localIPs = std::vector<std::string>{"127.0.0.1"};
  ConnInvoker_SetSettings(s);
  ConnInvoker_setConfigPath((dir.path() + "/").c_str());

  std::vector<double> hostStarts;
  for (int i = 0; i < starts; ++i) {
    auto t = Clock::now();
    P2PResultValue r = ConnInvoker_StartConnHost("BENCH-SID", "localhost", 10000, nullptr, nullptr);
    hostStarts.push_back(ms_since(t));
    if (r.code != 0) std::fprintf(stderr, "host start: %d\n", r.code);
    ConnInvoker_StopConnHost("BENCH-SID");
  }
  report("host start (rendezvous + registration)", hostStarts);

  RendezvousServer server;
  server.name = "localhost";
  server.address = "127.0.0.1";
  server.port = rdzPort;
  server.caFile = s.caFile;
  std::vector<double> kit, curl;
  const std::string body = R"({"role":"host","id":"BENCH-SID","to":""})";
  for (int i = 0; i < starts; ++i) {
    auto t = Clock::now();
    getRelayServerIP(server, "BENCH-SID", "host");
    kit.push_back(ms_since(t));
    t = Clock::now();
    dravon::test::run({"curl", "-sf", "--cacert", s.caFile, "--resolve",
                       "localhost:" + std::to_string(rdzPort) + ":127.0.0.1", "-H", "Content-Type: application/json",
                       "--data-binary", body,
                       "https://localhost:" + std::to_string(rdzPort) + "/api/device/connection"});
    curl.push_back(ms_since(t));
  }
  report("rendezvous request, kit", kit);
  report("rendezvous request, curl (process each)", curl);
  std::sort(kit.begin(), kit.end());
  std::sort(curl.begin(), curl.end());
  std::printf("median ratio kit/curl: %.2f\n", kit[kit.size() / 2] / curl[curl.size() / 2]);

  // velmorm2m as the main job runs it, then 20 phones.
  dravon::test::TempRoot root;
  for (const char* d : {"/tmp", "/etc", "/var", "/var/run"}) ::mkdir((root.path() + d).c_str(), 0755);
  std::ofstream(root / "etc/ca.pem") << test::read_text(s.caFile);
  std::ofstream(root / "etc/velmorm2m.conf") << "rendezvous_port=" << rdzPort << "\ncontrol_port=" << stub.port()
                                             << "\nca_file=/etc/ca.pem\nlocal_ips=127.0.0.1\nallowed_ports=9001\n";
  test::PrintingProcess agent({VELMORM2M, "-H", "BENCH-AGENT", "localhost"}, root / "agent.out");
  if (agent.wait_line("SessionID=", std::chrono::seconds(15)).empty()) {
    std::fprintf(stderr, "velmorm2m did not register\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("velmorm2m resident memory idle:        %ld KiB\n", rss_kib(agent.process().pid()));
  std::vector<std::unique_ptr<test::PrintingProcess>> phones;
  for (int i = 0; i < 20; ++i) {
    const std::string conf = root / ("phone" + std::to_string(i));
    ::mkdir(conf.c_str(), 0755);
    phones.push_back(std::make_unique<test::PrintingProcess>(
        std::vector<std::string>{VELMOR_PEER, "client", "--sid", "BENCH-AGENT", "--rendezvous", "localhost",
                                 "--rendezvous-port", std::to_string(rdzPort), "--control-port",
                                 std::to_string(stub.port()), "--ca", s.caFile, "--local-ip", "127.0.0.1", "--config",
                                 conf, "--map", std::to_string(30000 + i) + ":9001"},
        conf + "/out"));
    if (phones.back()->wait_line("map ", std::chrono::seconds(20)) != "map 0")
      std::fprintf(stderr, "phone %d: no tunnel\n", i);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("velmorm2m resident memory, 20 tunnels: %ld KiB\n", rss_kib(agent.process().pid()));
  phones.clear();
  agent.process().signal(SIGINT);
  agent.process().wait(std::chrono::seconds(15));
  return 0;
}
