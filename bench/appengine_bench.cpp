// bench_appengine [EVENTS] [RUNS]: the automation engine on a private bus with the platform
// stand-in and a controller stand-in that answers at once. (1) Device events per second from the
// controller's "triggerAPP" signals through the D-Bus service, the event queue and doEvent (one
// "getdevice" call, the log entry and the "recent" signal each); (2) the event-log texts for 200
// entries: "jsongeteventbyseq" built in the process (with its two NVRAM reads) and over the bus,
// and the "recent" text carrying all 200.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/config_json.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/fileio.h"
#include "engine/dbus_service.h"
#include "engine/do_event.h"
#include "engine/engine_services.h"
#include "engine/equeue.h"
#include "engine/event_log.h"
#include "engine/globals.h"
#include "fake_controller.h"
#include "gateway_env.h"

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

struct Stats {
  double median, worst;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

template <class F>
Stats timeRuns(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Steady::now();
    f();
    ms.push_back(msSince(start));
  }
  return stats(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  dravon::test::GatewayEnv env;
  dravon::make_dirs(env.root().path() + "/mnt/DravonData");
  app::AppEngineImpl engine;
  app::installAppEngine(&engine);
  app::test::FakeController controller;
  controller.setDevices("[" + app::test::fakeDevice(260, "01010101", {{1, 23, "Lamp"}}) + "]");
  app::lan_mac.set("00:1D:C9:00:00:01");

  // (1) Events through the service, the queue and doEvent.
  std::atomic<int> handled{0};
  std::atomic<Steady::rep> lastHandled{0};  // when the last event was done, not when the wait saw it
  app::DeviceEventHandler handler(nullptr);
  app::equeue.equeue_doEvent_register([&](std::unique_ptr<app::EqueueEvent> e) {
    handler.doEvent(std::move(e));
    lastHandled = Steady::now().time_since_epoch().count();
    ++handled;
    return 0;
  });
  app::equeue.equeue_thread_init();
  app::AppDbusService service(app::equeue);
  if (service.app_dbus_init() != 0) {
    std::fprintf(stderr, "no bus\n");
    return 1;
  }
  auto start = Steady::now();
  for (int i = 0; i < events; ++i) controller.triggerAPP(5002, 260, 1, R"({"basicvalue":255})");
  int last = -1;
  while (handled.load() != last || handled.load() == 0) {  // until nothing more arrives for 500 ms
    last = handled.load();
    if (last == events) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  double ms = std::chrono::duration<double, std::milli>(Steady::time_point(Steady::duration(lastHandled.load())) - start).count();
  std::printf("events: %d sent, %d handled (%d dropped by the full ring) in %.0f ms: %.0f events/s\n", events,
              handled.load(), events - handled.load(), ms, handled.load() * 1000.0 / ms);
  std::printf("\"recent\" signals received by the controller stand-in: %zu\n", controller.recent().size());

  // (2) The event-log texts of 200 entries (with meter values and payloads).
  app::Owned<app::GetDev> snap = app::setGetDevice(
      R"({"device":[{"uid":261,"code":"01010102","battery":90,"channel":[{"chid":1,"name":"Plug","functype":22,
      "meter":{"watt":12,"current":50,"kwh":3,"pf":98,"voltage":230}}]}]})");
  const app::GetDev_dev* dev = app::lookupGetDevDevice(snap.get(), 261);
  for (int i = 0; i < 200; ++i)
    app::addEventLog(5002, 261, 1, std::string(R"({"watt":12})"), dev, app::lookupGetDevChannel(dev, 1));
  size_t textSize = 0;
  Stats bySeq = timeRuns(runs, [&] {
    std::lock_guard<std::mutex> lock(app::eventLog_mutex);
    textSize = app::eventLogsToStrBySeq(app::eventLogListHead, 0).size();
  });
  Stats overBus = timeRuns(runs, [&] {
    dravon::dbus::call_method(env.client(), app::kAppBusName, "/bench", "com.DravonTech.app", "jsongeteventbyseq", 5000,
                              std::string("0"));
  });
  app::recentLogNum = 200;
  size_t recentSize = 0;
  Stats recent = timeRuns(runs, [&] { recentSize = app::genRecentEvent().size(); });
  std::printf("event-log text, 200 entries (%zu bytes): median %.2f ms, worst %.2f ms (with its 2 NVRAM reads)\n",
              textSize, bySeq.median, bySeq.worst);
  std::printf("\"jsongeteventbyseq\" over the bus: median %.2f ms, worst %.2f ms\n", overBus.median, overBus.worst);
  std::printf("\"recent\" text of 200 entries (%zu bytes): median %.2f ms, worst %.2f ms\n", recentSize, recent.median,
              recent.worst);

  service.stop();
  app::equeue.stop();
  app::installAppEngine(nullptr);
  return 0;
}
