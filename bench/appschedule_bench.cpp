// bench_appschedule [PLACES] [RUNS]: sun times and the schedule check of the automation engine.
// (1) astronomical_clock on PLACES seeded places (latitudes up to 60 degrees either way) and days
//     from 2000 to 2037, beside PyEphem (Debian's python3-ephem, tests/automation/sun_reference.py)
//     on the same rows: time per result of each and the ratio, and the largest deviation in minutes.
// (2) One doSchedules pass over 200 schedules, none due and all due (each start running a one-step
//     scene, asking the current value and rewriting the resume file), on a private bus with a
//     controller stand-in that answers at once: median and worst over RUNS.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/config_json.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "engine/astronomical_clock.h"
#include "engine/dbus_client.h"
#include "engine/engine_services.h"
#include "engine/schedules.h"
#include "fake_controller.h"
#include "gateway_env.h"
#include "process.h"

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

void sunTimes(int places) {
  struct Row {
    double lon, lat;
    int64_t time;
    int32_t rise = 0, set = 0;
  };
  std::mt19937 random(2019);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-60, 60);
  std::uniform_int_distribution<int64_t> time(946684800, 2145916800);
  std::vector<Row> rows;
  for (int i = 0; i < places; ++i) rows.push_back({lon(random), lat(random), time(random)});
  const auto start = Steady::now();
  for (Row& r : rows) {
    r.rise = app::astronomical_clock(r.time, 1, r.lon, r.lat);
    r.set = app::astronomical_clock(r.time, 0, r.lon, r.lat);
  }
  const double oursMs = msSince(start);

  dravon::test::TempDir dir;
  std::ostringstream input;
  input.precision(10);
  for (const Row& r : rows) input << r.lon << ' ' << r.lat << ' ' << r.rise << ' ' << r.set << '\n';
  std::ofstream(dir.path() + "/rows") << input.str();
  dravon::test::RunResult ref = dravon::test::run(
      {"/bin/sh", "-c", "exec /usr/bin/python3 " SUN_REFERENCE " --time < " + dir.path() + "/rows"},
      std::chrono::minutes(5));
  if (ref.exit_code != 0) {
    std::printf("PyEphem reference failed: %s\n", ref.out.c_str());
    return;
  }
  std::istringstream out(ref.out);
  int64_t worst = 0;
  int missing = 0;
  for (const Row& r : rows) {
    std::string rise, set;
    out >> rise >> set;
    if (rise == "-" || set == "-") {
      ++missing;
      continue;
    }
    const int64_t dRise = std::llabs(std::stoll(rise) - r.rise), dSet = std::llabs(std::stoll(set) - r.set);
    worst = std::max({worst, dRise, dSet});
  }
  std::string word;
  double ephemSeconds = 0;
  out >> word >> ephemSeconds;
  const double results = 2.0 * places;
  const double oursUs = oursMs * 1000 / results, ephemUs = ephemSeconds * 1e6 / results;
  std::printf("sun times, %d places and days (%d without an event in PyEphem):\n", places, missing);
  std::printf("  astronomical_clock %.2f us per result, PyEphem %.2f us per result: %.1f times %s\n", oursUs, ephemUs,
              oursUs < ephemUs ? ephemUs / oursUs : oursUs / ephemUs, oursUs < ephemUs ? "faster" : "slower");
  std::printf("  largest deviation %.2f minutes\n", worst / 60.0);
}

void scheduleCheck(int runs) {
  dravon::test::GatewayEnv env;
  dravon::make_dirs(env.root().path() + "/mnt/DravonData");
  app::AppEngineImpl engine;
  app::installAppEngine(&engine);
  app::test::FakeController controller;
  controller.setDevices("[" + app::test::fakeDevice(300, "01010101", {{1, 24, "Lamp", 0, 0, 30}}) + "]");
  app::dbus_conn = &env.client();
  setenv("TZ", "UTC0", 1);
  tzset();

  std::string config = R"({"schedules":[)";
  for (int i = 0; i < 200; ++i) {
    if (i) config += ",";
    config += R"({"title":"S)" + std::to_string(i) +
              R"(","enabled":1,"weekdays":127,"start_hour":8,"start_minute":0,"end_hour":9,"end_minute":0,)"
              R"("macro":{"title":"M","scene":{"title":"Dim","comps":[{"target":{"dev":300,"if":0,"ch":1},"value":60}]}}})";
  }
  app::parseAll(config + "]}");

  auto pass = [&](int hour) {
    // 2024-01-15, a Monday.
    dravon::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1705276800 + hour * 3600)));
    dravon::Clock::install(&clock);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      auto start = Steady::now();
      app::doSchedules();
      ms.push_back(msSince(start));
      std::lock_guard<std::mutex> resumes(app::resumeScheduleList_mutex);
      app::resumeScheduleListHead.clear();
      std::lock_guard<std::mutex> queue(app::TheadList_mutex);
      app::TheadListHead.clear();
    }
    dravon::Clock::install(nullptr);
    return stats(ms);
  };
  Stats none = pass(3), all = pass(8);
  std::printf("doSchedules over 200 schedules, %d passes each:\n", runs);
  std::printf("  none due: median %.3f ms, worst %.3f ms\n", none.median, none.worst);
  std::printf("  all due:  median %.1f ms, worst %.1f ms\n", all.median, all.worst);
  app::dbus_conn = nullptr;
  app::installAppEngine(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int places = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  sunTimes(places);
  scheduleCheck(runs);
  return 0;
}
