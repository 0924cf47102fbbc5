// Time from queuing a Basic Set to its transmit callback, through the serial thread and the
// simulated module on a pseudo-terminal: median and 99th percentile over many sends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "cc/basic.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "zwave_sim.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 500;
  const std::string root = MakeBenchRoot();

  zwsim::Simulator sim(root + "/dev/ttyACM0");
  zwsim::Node sw;
  sw.id = 2;
  sim.addNode(sw);
  sim.start();
  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  RFDongle* m = GetDongleByIDX(0);
  UartControlThreadStart();
  while (m->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  GetBaseChannel(CreateNewDevice(m, 0x0102))->capability = 0x80;

  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const uint8_t cb = m->token;  // the callback id the next frame gets
    const auto t0 = std::chrono::steady_clock::now();
    SendZWaveBasicSet(1, 0x0102, static_cast<uint8_t>(i));
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m->sendLock);
        if (m->inFlight && m->inFlight->callbackId == cb && m->retryWait == -1 && m->rfBusy == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  UartControlThreadStop();
  std::sort(us.begin(), us.end());
  printf("Basic Set to transmit callback over %d sends: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n",
         rounds, us[us.size() / 2] / 1000, us[us.size() * 99 / 100] / 1000, us.front() / 1000, us.back() / 1000);
  std::string cmd = "rm -rf " + root;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
