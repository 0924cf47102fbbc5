// The report keywords over the bus against the service's lightest method, and an inclusion's length.
// A client calls "getevent" (uid 0, with every module's event queue full) and "getinterface" through
// the JSON command method, and the firmware "version" method, on a private bus; median and p99 of
// each, and each keyword's median as a multiple of "version"'s. Then "include" of a listening node
// on the simulated module, from the call to event 1002 for the node: median over the rounds.
//   bench_controller_netcmd [calls] [inclusions]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "controller_bench.h"
#include "dbus_service.h"
#include "dravon/dbus.h"
#include "lifecycle.h"
#include "link/serial_link.h"
#include "model/event_codes.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "zwave_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Figures {
  double median = 0, p99 = 0;
  size_t n = 0;
  int failed = 0;
};

Figures Measure(int calls, const std::function<bool()>& call) {
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    if (!call()) {
      ++f.failed;
      continue;
    }
    ms.push_back(Ms(t0));
  }
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms[ms.size() / 2];
  f.p99 = ms[ms.size() * 99 / 100];
  f.n = ms.size();
  return f;
}

bool HasEvent(RFDongle* m, int code, uint16_t gid) {
  std::lock_guard<std::mutex> g(m->eventLock);
  for (const auto& e : m->events)
    if (e->eventCode == code && e->gid == gid) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 1000;
  const int inclusions = argc > 2 ? atoi(argv[2]) : 20;
  const std::string root = MakeBenchRoot();

  const pid_t bus = StartBenchBus(root);
  if (bus < 0) return 1;

  zwsim::Simulator sim(root + "/dev/ttyACM0");
  for (uint8_t node = 2; node < 6; ++node) sim.addNode(zwsim::Node{node});
  RFDongle* m = StartBenchService(sim);
  if (!m) return 1;
  StartAllThreads();
  UartControlThreadStart();
  for (int i = 0; i < 1000 && m->networkState != 9; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the bring-up's interviews end

  auto conn = dravon::dbus::Connection::open_system();
  if (!conn) return 1;
  auto json = [&](const char* request) {
    auto reply = dravon::dbus::call_method(*conn, "com.dravon-tech.www.sdk", "/com/DravonTech/bench",
                                           "com.DravonTech.json.command", "command", 5000, std::string(request));
    std::string text;
    return reply && dravon::dbus::read_args(reply.get(), text) && text.find("\"respcode\":100") != std::string::npos;
  };
  auto version = [&] {
    auto reply = dravon::dbus::call_method(*conn, "com.dravon-tech.www.sdk", "/com/DravonTech/bench",
                                           "com.DravonTech.firmware", "version", 5000, std::string("dravon-sdk"));
    std::string text;
    return reply && dravon::dbus::read_args(reply.get(), text) && !text.empty();
  };

  for (int i = 0; i < 12; ++i) DongleAddResponseMsg(m, 4001, 0x0102, 0, 0, nullptr);  // a full queue
  const Figures v = Measure(calls, version);
  const Figures e = Measure(calls, [&] { return json(R"({"control":{"cmd":"getevent","uid":0}})"); });
  const Figures g = Measure(calls, [&] { return json(R"({"control":{"cmd":"getinterface","uid":256}})"); });
  const auto line = [&](const char* what, const Figures& f) {
    printf("%-28s %zu calls, median %.3f ms, p99 %.3f ms, median %.2f x version's, %d failed\n", what, f.n, f.median,
           f.p99, v.median > 0 ? f.median / v.median : 0.0, f.failed);
  };
  line("version (firmware method):", v);
  line("getevent, full queue:", e);
  line("getinterface:", g);

  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < inclusions; ++i) {
    const uint8_t node = static_cast<uint8_t>(10 + i);
    zwsim::Node n;
    n.id = node;
    sim.setPending(n);
    const uint16_t gid = GetGlobalDeviceID(1, node);
    while (IsDongleRFBusy(m)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    if (!json(R"({"control":{"cmd":"include","uid":256}})")) {
      ++failed;
      continue;
    }
    bool added = false;
    while (!(added = HasEvent(m, EVENT_DEVICE_ADDED, gid)) && Ms(t0) < 20000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (added)
      ms.push_back(Ms(t0));
    else
      ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the interview's last frames
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty())
    printf("include to event 1002, listening node: %zu inclusions, median %.1f ms, min %.1f ms, max %.1f ms, "
           "%d failed\n",
           ms.size(), ms[ms.size() / 2], ms.front(), ms.back(), failed);

  EndControllerBench(bus, root);
}
