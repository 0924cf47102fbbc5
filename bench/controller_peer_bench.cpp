// The controller core against the zwave-js peer (its network's node 2, a binary switch that reports
// after a Set), bridged by socat to a pseudo-terminal as the tests do: Binary Switch Sets timed from
// queueing to their transmit callback, then Binary Switch Get round trips (the sender's wait for the
// report), with median, p99 and the process's CPU time per command (the timing thread's own CPU
// excluded). Then 1000 Sets queued back to back, on and off, must all end with their callback.
//   bench_controller_peer [commands]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "cc/switch_binary.h"
#include "link/requests.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "zwave_peer.h"

namespace {

double CpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The process's CPU time less the calling thread's (ms).
double OthersCpuMs() { return CpuMs(RUSAGE_SELF) - CpuMs(RUSAGE_THREAD); }

void Print(const char* what, std::vector<double> ms, double cpuMs) {
  std::sort(ms.begin(), ms.end());
  printf("%s over %zu: median %.2f ms, p99 %.2f ms, max %.2f ms, CPU %.3f ms per command\n", what, ms.size(),
         ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), cpuMs / ms.size());
}

// Waits until the Set with callback id `cb` ended with its callback (true), or ended otherwise or
// not within 5 s (false).
bool EndedWithCallback(RFDongle* m, uint8_t cb) {
  bool seen = false;
  for (int i = 0; i < 100000; ++i) {
    {
      std::lock_guard<std::mutex> g(m->sendLock);
      const bool mine = m->inFlight && m->inFlight->callbackId == cb;
      if (mine && m->retryWait == -1 && m->rfBusy == 0) return true;
      if (seen && !mine) return false;
      seen = seen || mine;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const std::string root = MakeBenchRoot();
  mkdir((root + "/var").c_str(), 0755);
  int rc = 1;
  {
    dravon::test::ZWavePeerLink peer;
    if (!peer.start(root + "/dev/ttyACM0", root + "/var/peer.out", dravon::test::zwave_peer_network())) {
      fprintf(stderr, "the zwave-js peer did not start\n");
      return 1;
    }
    InitAllRFDongle("/dev/ttyACM0");
    InitEventList();
    RFDongle* m = GetDongleByIDX(0);
    UartControlThreadStart();
    while (m->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SendZWaveModuleVerCmd(m);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> set, get;
    int otherEnds = 0;
    double cpu0 = OthersCpuMs();
    for (int i = 0; i < rounds; ++i) {
      const uint8_t cb = m->token;  // the callback id the next frame gets
      const auto t0 = std::chrono::steady_clock::now();
      SendZWaveSwitchBinarySet(1, 0x0102, i % 2 ? 0x00 : 0xFF);
      if (!EndedWithCallback(m, cb)) ++otherEnds;
      set.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the node's report after the Set
    }
    const double setCpu = OthersCpuMs() - cpu0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the Sets' reports expire
    for (int i = 0; i < 20; ++i) RemoveExpireReceivedCmd(m);
    cpu0 = CpuMs(RUSAGE_SELF);
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (SendZWaveSwitchBinaryGet(1, 0x0102) != 1) fprintf(stderr, "query %d timed out\n", i);
      get.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paced as the Sets
    }
    const double getCpu = CpuMs(RUSAGE_SELF) - cpu0;
    Print("Binary Switch Set to its transmit callback", set, setCpu);
    if (otherEnds) printf("  %d Sets ended before their callback or not at all\n", otherEnds);
    Print("Binary Switch Get round trip", get, getCpu);

    // 1000 Sets queued at once: a refused one stops the peer, a lost callback costs a 4 s time-out.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) SendZWaveSwitchBinarySet(1, 0x0102, i % 2 ? 0x00 : 0xFF);
    for (int i = 0; i < 60000; ++i) {
      {
        std::lock_guard<std::mutex> g(m->sendLock);
        if (m->sendQueue.empty() && m->rfBusy == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (int i = 0; i < 20; ++i) RemoveExpireReceivedCmd(m);
    const bool answers = SendZWaveSwitchBinaryGet(1, 0x0102) == 1;
    UartControlThreadStop();
    std::string out;
    if (FILE* f = fopen((root + "/var/peer.out").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      fclose(f);
    }
    const bool refused = out.find("not idle") != std::string::npos;
    printf("1000 Sets queued back to back: done in %.1f s (%.1f ms each); the peer %s; a query after them %s\n", s,
           s, refused || !answers ? "STOPPED (a refused Send Data ends it)" : "refused none",
           answers ? "is answered" : "TIMED OUT");
    rc = refused || !answers ? 1 : 0;
  }
  std::string cmd = "rm -rf " + root;
  return system(cmd.c_str()) == 0 ? rc : 1;
}
