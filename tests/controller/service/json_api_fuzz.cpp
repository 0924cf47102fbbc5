// Fuzz target of the JSON command API: one request text in, the reply out, which must print and
// parse back. Module 1 is "open" with a handful of devices of different kinds; nothing drains its
// send queue, and a clock that jumps over every sleep makes each wait for the module time out at
// once, so a command runs its whole path without real time passing.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller.h"
#include "dravon/clock.h"
#include "json_api.h"
#include "json_views.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "service_state.h"

namespace {

// Time moves only when someone sleeps, and then at once.
class InstantClock final : public dravon::Clock {
 public:
  time_point now() const override { return time_point(elapsed_.load()); }
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::from_time_t(1700000000) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_.load());
  }
  void sleep_for(duration d) override { elapsed_ = elapsed_.load() + d; }

 private:
  std::atomic<duration> elapsed_{duration(0)};
};

struct Ground {
  InstantClock clock;
  Ground() {
    setenv("DRAVON_ROOT", "/nonexistent-dravon-fuzz", 1);  // log records go nowhere
    dravon::Clock::install(&clock);
    InstallSdkServiceHooks();
    ResetControllerState("/dev/ttyACM0");
    RFDongle* m = GetDongleByIDX(0);
    m->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    m->type = 1;
    m->nodeid = 1;
    // node, function type, product code, sensor type
    const struct {
      uint8_t node, functype;
      uint32_t code;
      uint8_t sensorType;
    } nodes[] = {{2, 23, 0, 0},          {3, 24, 0x01010167, 0}, {4, 28, 0, 2},  {5, 31, 0, 4},
                 {6, 41, 0, 0},          {7, 26, 0x00005211, 0}, {8, 14, 0, 0},  {9, 22, 0x01011112, 0},
                 {10, 26, 0x01010173, 0}, {11, 23, 0x0101014D, 0}};
    for (const auto& n : nodes) {
      DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(1, n.node));
      d->globalProductCode = n.code;
      ChInfoPtr c = GetBaseChannel(d);
      c->capability = 0x80;
      c->functype = n.functype;
      c->sensorType = n.sensorType;
      const uint8_t classes[] = {0x20, 0x25, 0x26, 0x32, 0x43, 0x60, 0x62};
      memcpy(c->cmdClassList, classes, sizeof classes);
      auto ep = std::make_shared<ChInfo>();
      ep->gid = d->gid;
      ep->chid = 1;
      ep->functype = n.functype;
      d->channels.push_back(std::move(ep));
    }
    GetBaseChannel(GetDeviceFromDongle(m, 0x0102))->switchAllMode = 255;
    // No camera request may leave the fuzzer for an address a request names: the camera module is
    // switched off, so its keywords refuse.
    GetDongleByID(ONVIF_DONGLE_ID)->type = 0;
  }
};

// Drops what a request left for the (absent) serial and job threads.
void Drain(RFDongle* m) {
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    m->sendQueue.clear();
    m->inFlight.reset();
    m->rfBusy = 0;
  }
  std::lock_guard<std::mutex> g(m->parkedLock);
  m->parkedList.clear();
  std::lock_guard<std::mutex> q(m->quickJobsLock);
  m->quickJobs.clear();
  std::lock_guard<std::mutex> e(m->extraJobsLock);
  m->extraJobs.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ground ground;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Sun times and the timer flag from the first byte, so the virtual devices show too.
  svc().views.gSunriseTime = size > 0 && (data[0] & 1) ? 1699990000 : 0;
  svc().views.gSunsetTime = size > 0 && (data[0] & 2) ? 1700030000 : 0;
  svc().views.gTimerEnable = size > 0 && (data[0] & 4) ? 1 : 0;
  const auto reply = SDKJsonHandlerForStrOnly(text.c_str());
  Drain(GetDongleByIDX(0));
  if (reply) {
    json_error_t err;
    JsonPtr back(json_loads(reply->c_str(), 0, &err));
    if (!back || !json_is_object(back.get())) abort();
    for (unsigned char c : *reply)
      if (c >= 0x80) abort();  // replies are ASCII-escaped
  }
  return 0;
}
