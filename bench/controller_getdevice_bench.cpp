// "getdevice" for the whole network: 232 devices of four channels each, through the JSON dispatcher
// as the bus hands it a request, with the daemon's log device in place. Prints the time per request
// (median, p99) and the size of the reply text.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_root.h"
#include "json_api.h"
#include "model/events.h"
#include "model/records.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const std::string root = MakeBenchRoot();

  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  RFDongle* m = GetDongleByIDX(0);
  m->fd = 0;  // present, as an open port makes it
  m->type = 1;
  for (int node = 1; node <= 232; ++node) {
    DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(1, static_cast<uint8_t>(node)));
    d->globalProductCode = 0x01010101u + node;
    for (uint8_t ch = 0; ch < 4; ++ch) {
      ChInfoPtr c = ch == 0 ? GetBaseChannel(d) : nullptr;
      if (!c) {
        auto extra = std::make_shared<ChInfo>();
        extra->gid = d->gid;
        extra->chid = ch;
        c = extra;
        d->channels.push_back(std::move(extra));
      }
      c->functype = ch == 3 ? 28 : 23;
      c->sensorType = ch == 3 ? 2 : 0;
      c->lastBeatTime = 1700000000;
      snprintf(c->name, sizeof c->name, "Device %d channel %d", node, ch);
    }
  }

  const char* request = R"({"control":{"cmd":"getdevice","uid":0}})";
  std::vector<double> ms;
  size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto reply = SDKJsonHandlerForStrOnly(request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    bytes = reply ? reply->size() : 0;
  }
  std::sort(ms.begin(), ms.end());
  printf("getdevice, 232 devices x 4 channels, %d requests: median %.2f ms, p99 %.2f ms; reply %zu bytes\n", rounds,
         ms[ms.size() / 2], ms[ms.size() * 99 / 100], bytes);
  m->fd = -1;
  DestoryAllRFDongle();
  std::string cmd = "rm -rf " + root;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
