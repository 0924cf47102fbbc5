// Round trip of a "switch" JSON command over the bus: a client's method call to the controller's
// service, the dispatcher and the command-class sender, and the reply back to the client. A query
// ("switch" without "val") sends Basic Get through the serial thread to the simulated module on a
// pseudo-terminal and answers once the node's report came back; a set answers once its Binary
// Switch Set is queued for the serial thread. Median and p99 for one client, then for eight
// clients calling at once (the service runs one request at a time).
//   bench_controller_switch [calls per client]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "controller_bench.h"
#include "dbus_service.h"
#include "dravon/dbus.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "zwave_sim.h"

namespace {

std::atomic<int> failures{0};

// Latencies (ms) of `calls` switch commands from one client connection: queries, or sets
// alternating on and off.
std::vector<double> Client(int calls, int node, bool query) {
  std::vector<double> ms;
  auto conn = dravon::dbus::Connection::open_system();
  if (!conn) return ms;
  const std::string uid = std::to_string(0x100 + node);
  for (int i = 0; i < calls; ++i) {
    const std::string request = R"({"control":{"cmd":"switch","uid":)" + uid + R"(,"chid":0)" +
                                (query ? "" : i % 2 ? R"(,"val":0)" : R"(,"val":255)") + "}}";
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = dravon::dbus::call_method(*conn, "com.dravon-tech.www.sdk", "/com/DravonTech/bench",
                                           "com.DravonTech.json.command", "command", 5000, request);
    std::string text;
    if (!reply || !dravon::dbus::read_args(reply.get(), text) || text.find("\"respcode\":100") == std::string::npos) {
      ++failures;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return ms;
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  printf("%s: %zu calls, median %.2f ms, p99 %.2f ms, max %.2f ms, %d not answered 100\n", what, ms.size(),
         ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), failures.exchange(0));
}

// `clients` clients at once, each on its own node.
std::vector<double> Clients(int clients, int calls, bool query) {
  std::vector<std::vector<double>> results(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) threads.emplace_back([&, c] { results[c] = Client(calls, 2 + c, query); });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (const auto& r : results) all.insert(all.end(), r.begin(), r.end());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 300;
  const std::string root = MakeBenchRoot();

  const pid_t bus = StartBenchBus(root);
  if (bus < 0) return 1;

  zwsim::Simulator sim(root + "/dev/ttyACM0");
  for (uint8_t node = 2; node < 10; ++node) sim.addNode(zwsim::Node{node});
  RFDongle* m = StartBenchController(sim);
  if (!m) return 1;
  for (uint8_t node = 2; node < 10; ++node) {
    DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(1, node));
    d->globalProductCode = 0x00860003;  // a product without re-query jobs
    ChInfoPtr base = GetBaseChannel(d);
    base->capability = 0x80;
    base->functype = 23;
  }

  Report("query, one client", Clients(1, calls, true));
  Report("query, eight clients at once", Clients(8, calls, true));
  // Sets are only queued: fewer of them, so eight clients stay within the send queue's 512 frames.
  Report("set, one client", Clients(1, 60, false));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the serial thread drains the queue
  Report("set, eight clients at once", Clients(8, 60, false));

  EndControllerBench(bus, root);
}
