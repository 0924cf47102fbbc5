// bench_appmacro [RUNS] [EVENTS]: pushes and macros of the automation engine on a private bus with
// the platform stand-in and a controller stand-in that answers at once.
// (1) One "message" to 100 registered phones: time until the stand-in sender (first on PATH) has
//     run 100 times, beside a shell loop starting the same stand-in 100 times; the ratio.
// (2) A fired macro's first device command: from handing the event to doEvent until the
//     controller stand-in receives the "command" signal of the scene's first step (the 95 ms tick
//     and the 200 ms step interval included); median and p99 over RUNS.
// (3) Events per second through doEvent with 100 macros of 10 triggers each (none satisfied)
//     beside the same events without macros; the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/config_json.h"
#include "app/store.h"
#include "dravon/fileio.h"
#include "engine/dbus_service.h"
#include "engine/do_event.h"
#include "engine/engine_services.h"
#include "engine/equeue.h"
#include "engine/globals.h"
#include "engine/push.h"
#include "engine/scene_tick.h"
#include "fake_controller.h"
#include "gateway_env.h"
#include "push_standins.h"

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void event(app::DeviceEventHandler& handler, uint16_t code, uint16_t gid, uint8_t ch) {
  auto e = std::make_unique<app::EqueueEvent>();
  e->eventCode = code;
  e->gid = gid;
  e->chID = ch;
  handler.doEvent(std::move(e));
}

bool idle() {
  std::lock_guard<std::mutex> resumes(app::resumeSceneList_mutex);
  std::lock_guard<std::mutex> threads(app::doSceneThrList_mutex);
  return app::resumeSceneListHead.empty() && app::doSceneThrListHead.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const int events = argc > 2 ? std::atoi(argv[2]) : 500;
  dravon::test::GatewayEnv env;
  dravon::make_dirs(env.root().path() + "/mnt/DravonData");
  app::AppEngineImpl engine;
  app::installAppEngine(&engine);
  app::test::FakeController controller;
  controller.setDevices("[" + app::test::fakeDevice(260, "01010101", {{1, 24, "Dimmer", 0, 0, 40}}) + "," +
                        app::test::fakeDevice(261, "01010102", {{1, 23, "Lamp"}}) + "]");
  app::equeue.equeue_doEvent_register([](std::unique_ptr<app::EqueueEvent>) { return 0; });
  app::AppDbusService service(app::equeue);
  if (service.app_dbus_init() != 0) {
    std::fprintf(stderr, "no bus\n");
    return 1;
  }
  app::tutkUUID.set("BENCH-UUID");
  app::gateway_app_star2 = 1;

  // (1) One message, 100 phones.
  {
    app::test::PushStandIns senders;
    std::string phones;
    for (int i = 0; i < 100; ++i)
      phones += (i ? "," : "") + std::string(R"({"token":"tok-)") + std::to_string(i) +
                R"(","app_id":"app","platform":"android"})";
    app::parseAll(R"({"registeredDevices":[)" + phones + "]}");
    auto start = Steady::now();
    app::sendPushMsg("Front door in Hall was triggered => Porch light to ON", "BENCH-UUID");
    while (app::pushThreadRunningNow()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double pushMs = msSince(start);
    size_t ran = senders.calls().size();
    start = Steady::now();
    std::system("for i in $(seq 100); do gcmnotify app tok 'Front door in Hall was triggered => Porch light to ON'; done");
    double loopMs = msSince(start);
    std::printf("(1) one message to 100 phones: %zu sender runs in %.0f ms; shell loop of 100 runs: %.0f ms; ratio %.2f\n",
                ran, pushMs, loopMs, pushMs / loopMs);
    std::lock_guard<std::mutex> lock(app::pushDevList_mutex);
    app::free_reg_dev_info_list(app::pushDevsListHead);
  }

  // (2) First device command of a fired macro, through the real tick.
  app::SceneTick sceneTick;
  app::TickTimer tick([&sceneTick] { sceneTick.do_scene_schedule(); });
  tick.start(std::chrono::microseconds(1000));
  {
    app::DeviceEventHandler handler(&tick);
    app::parseAll(R"({"macros":[{"title":"Lamp","enabled":1,"duration":0,
      "triggers":[{"target":{"dev":260,"if":0,"ch":1},"op":">","threshold":0}],
      "scene":{"title":"Lamp on","comps":[{"target":{"dev":261,"if":0,"ch":1},"value":255}]}}]})");
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      controller.clear();
      auto start = Steady::now();
      event(handler, 5002, 260, 1);
      while (controller.commandSignals().empty() && msSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      ms.push_back(msSince(start));
      while (!idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the tick winds the scene down
    }
    std::printf("(2) fired macro, event to first device command (%d runs): median %.1f ms, p99 %.1f ms\n", runs,
                percentile(ms, 0.5), percentile(ms, 0.99));
    app::freeAppConfigList();
  }
  tick.stop();

  // (3) Events through doEvent with and without 100 macros of 10 unsatisfied triggers.
  app::DeviceEventHandler handler(nullptr);
  auto rate = [&] {
    auto start = Steady::now();
    for (int i = 0; i < events; ++i) event(handler, 5002, 261, 1);
    return events * 1000.0 / msSince(start);
  };
  double without = rate();
  std::string macros;
  for (int m = 0; m < 100; ++m) {
    std::string triggers;
    for (int t = 0; t < 10; ++t)
      triggers += (t ? "," : "") + std::string(R"({"target":{"dev":)") + std::to_string(300 + m) + R"(,"if":0,"ch":)" +
                  std::to_string(t) + R"(},"op":">","threshold":0})";
    macros += (m ? "," : "") + std::string(R"({"title":"M)") + std::to_string(m) + R"(","enabled":1,"triggers":[)" +
              triggers + R"(],"scene":{"title":"S","comps":[{"target":{"dev":261,"if":0,"ch":1},"value":1}]}})";
  }
  app::parseAll(R"({"macros":[)" + macros + "]}");
  double with = rate();
  std::printf("(3) doEvent: %.0f events/s without macros, %.0f events/s with 100 macros of 10 triggers; ratio %.2f\n",
              without, with, with / without);

  service.stop();
  app::installAppEngine(nullptr);
  return 0;
}
