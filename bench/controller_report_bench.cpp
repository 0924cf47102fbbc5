// From the line to the bus: a node's report written by the simulated module on the pseudo-terminal,
// read by the serial thread, dispatched to its handler, raised as an event and emitted as the
// "triggerAPP" signal that a client on the private bus receives. A meter, a multilevel sensor and
// a notification report against a Binary Switch report on the same path; median and p99 of each and
// their ratio to the switch report's median.
//   bench_controller_report [reports per kind]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "model/device_model.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "zwave_sim.h"

namespace {

struct Kind {
  const char* name;
  uint8_t node;
  uint16_t event;
  std::vector<uint8_t> (*report)(int i);
};

const Kind kKinds[] = {
    {"binary switch report", 2, 5002,
     [](int i) { return std::vector<uint8_t>{0x25, 0x03, static_cast<uint8_t>(i % 2 ? 0x00 : 0xFF)}; }},
    {"meter report (v3, W)", 3, 4804,
     [](int i) { return std::vector<uint8_t>{0x32, 0x02, 0x21, 0x32, 0x01, static_cast<uint8_t>(i)}; }},
    {"multilevel sensor report", 4, 4801,
     [](int i) { return std::vector<uint8_t>{0x31, 0x05, 0x01, 0x22, 0x00, static_cast<uint8_t>(200 + i % 50)}; }},
    {"notification report", 5, 4101,
     [](int) { return std::vector<uint8_t>{0x71, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x07, 0x07, 0x00}; }},
};

// Waits for the "triggerAPP" of `code` for `gid`; false after 2 s.
bool WaitSignal(dravon::dbus::Connection& conn, uint16_t code, uint16_t gid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    dbus_connection_read_write(conn.raw(), 10);
    while (DBusMessage* raw = dbus_connection_pop_message(conn.raw())) {
      dravon::dbus::Message msg(raw);
      uint16_t c = 0, g = 0;
      if (dbus_message_is_signal(raw, "com.DravonTech.signal.event", "triggerAPP") &&
          dravon::dbus::read_args(raw, c, g) && c == code && g == gid)
        return true;
    }
  }
  return false;
}

// Signals already queued for the client (none are expected): taken off before the next report.
int Drain(dravon::dbus::Connection& conn) {
  int n = 0;
  dbus_connection_read_write(conn.raw(), 0);
  while (DBusMessage* raw = dbus_connection_pop_message(conn.raw())) {
    dravon::dbus::Message msg(raw);
    n += dbus_message_is_signal(raw, "com.DravonTech.signal.event", "triggerAPP") ? 1 : 0;
  }
  return n;
}

double Median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int reports = argc > 1 ? atoi(argv[1]) : 300;
  const std::string root = MakeBenchRoot();

  const pid_t bus = StartBenchBus(root);
  if (bus < 0) return 1;

  zwsim::Simulator sim(root + "/dev/ttyACM0");
  for (const auto& k : kKinds) sim.addNode(zwsim::Node{k.node});
  RFDongle* m = StartBenchController(sim);
  if (!m) return 1;
  // Switch, meter (Meter version 3), temperature sensor (channel 11), motion sensor.
  const uint8_t funcTypes[] = {23, 22, 11, 14};
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(1, kKinds[i].node));
    d->globalProductCode = 0x00860003;
    ChInfoPtr base = GetBaseChannel(d);
    base->capability = 0x80;
    base->functype = funcTypes[i];
    base->cmdClassList[0] = 0x32;
    SetCCVersion(base.get(), 0x32, 3);
    if (funcTypes[i] == 11) CommonAddVirtualChannel(d.get(), 11, 11);
  }

  auto client = dravon::dbus::Connection::open_system();
  if (!client || !client->add_match("type='signal',interface='com.DravonTech.signal.event',member='triggerAPP'"))
    return 1;
  double switchMedian = 0;
  for (const auto& k : kKinds) {
    std::vector<double> ms;
    int lost = 0, stale = 0;
    const uint16_t gid = GetGlobalDeviceID(1, k.node);
    for (int i = 0; i < reports; ++i) {
      stale += Drain(*client);
      const auto t0 = std::chrono::steady_clock::now();
      sim.sendAppCommand(k.node, k.report(i));
      if (!WaitSignal(*client, k.event, gid)) {
        ++lost;
        continue;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = Median(ms);
    if (switchMedian == 0) switchMedian = median;
    if (sorted.empty()) continue;
    printf("%-26s %zu reports, median %.3f ms, p99 %.3f ms, max %.3f ms, %d without signal, %d stale, ratio %.2f\n",
           k.name, sorted.size(), median, sorted[sorted.size() * 99 / 100], sorted.back(), lost, stale,
           switchMedian > 0 ? median / switchMedian : 0);
  }

  EndControllerBench(bus, root);
}
