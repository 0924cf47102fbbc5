// bench_appscene [RUNS] [IDLE_SECONDS]: the automation engine's scene timing and its idle cost, on a
// private bus with the platform stand-in and a controller stand-in that answers at once.
// (1) "doscene" of a 50-step scene over the bus, the engine's real tick on its timer thread: time
//     from the call to the 50th "command" signal at the controller, against the timing model (the
//     first working tick after the call, then 50 steps of 200 ms), as a ratio.
// (2) CPU time per minute of the program `app` running idle, read from /proc, beside a thread of
//     this process that only sleeps 95 ms in a loop, and their ratio.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config_json.h"
#include "dravon/fileio.h"
#include "engine/dbus_service.h"
#include "engine/engine_services.h"
#include "engine/equeue.h"
#include "engine/scene_exec.h"
#include "engine/scene_tick.h"
#include "fake_controller.h"
#include "gateway_env.h"
#include "process.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSteps = 50;

double msBetween(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of a task (a process's thread, or the process's main thread), in ns, from schedstat.
long long taskCpuNs(const std::string& dir) {
  std::ifstream in(dir + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

// CPU time of all live threads of a process, in ns.
long long processCpuNs(pid_t pid) {
  long long sum = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') sum += taskCpuNs(tasks + "/" + entry->d_name);
  ::closedir(dir);
  return sum;
}

// utime + stime of a whole process, in clock ticks.
long long processTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    fields.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // Fields after the name start at the state (field 3): utime is field 14, stime 15.
  return fields.size() > 12 ? std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str()) : -1;
}

std::string sceneText() {
  std::string comps;
  for (int i = 1; i <= kSteps; ++i)
    comps += (i > 1 ? "," : "") + std::string(R"({"target":{"dev":260,"if":0,"ch":)") + std::to_string(i) +
             R"(},"value":)" + std::to_string(i % 2 ? 255 : 0) + "}";
  return R"({"scenes":[{"title":"Fifty","comps":[)" + comps + "]}]}";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  dravon::test::GatewayEnv env;
  dravon::make_dirs(env.root().path() + "/mnt/DravonData");
  app::AppEngineImpl engine;
  app::installAppEngine(&engine);
  app::test::FakeController controller;
  std::vector<app::test::FakeChannel> channels;
  for (int i = 1; i <= kSteps; ++i) channels.push_back({i, 23, "Lamp " + std::to_string(i)});
  controller.setDevices("[" + app::test::fakeDevice(260, "01010101", channels) + "]");

  // (1) "doscene" through the service, the scene queue and the tick on its timer thread.
  app::AppDbusService service(app::equeue);
  if (service.app_dbus_init() != 0) {
    std::fprintf(stderr, "no bus\n");
    return 1;
  }
  app::updateAllDev();
  if (app::parseAll(sceneText()) != 1) {
    std::fprintf(stderr, "scene not stored\n");
    return 1;
  }
  app::SceneTick sceneTick;
  std::atomic<bool> watching{false};
  std::atomic<Steady::rep> firstWorking{0};
  app::TickTimer timer([&] {
    uint32_t before = sceneTick.last_tid_ms_timestamp();
    sceneTick.do_scene_schedule();
    if (watching && firstWorking == 0 && sceneTick.last_tid_ms_timestamp() != before)
      firstWorking = Steady::now().time_since_epoch().count();
  });
  timer.start(app::kTickPeriod);
  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    controller.clear();
    firstWorking = 0;
    watching = true;
    const Steady::time_point called = Steady::now();
    dravon::dbus::call_method(env.client(), app::kAppBusName, "/bench", "com.DravonTech.app", "doscene", 5000,
                              std::string("Fifty"));
    while (controller.commandSignals().size() < kSteps && msBetween(called, Steady::now()) < 30000)
      std::this_thread::sleep_for(1ms);
    const Steady::time_point last = Steady::now();
    watching = false;
    const double took = msBetween(called, last);
    const double first = msBetween(called, Steady::time_point(Steady::duration(firstWorking.load())));
    const double model = first + kSteps * 200.0;
    ratios.push_back(took / model);
    std::printf("run %d: %zu commands, last after %.0f ms; model %.0f ms (first working tick after %.0f ms): ratio %.4f\n",
                run + 1, controller.commandSignals().size(), took, model, first, took / model);
    while (app::sceneQueue.scene_send_flag == 1) std::this_thread::sleep_for(10ms);
  }
  timer.stop();
  service.stop();
  double sum = 0;
  for (double r : ratios) sum += r;
  std::printf("doscene, %d steps: mean ratio to the model %.4f over %d runs\n", kSteps, sum / ratios.size(), runs);

  // (2) The idle program beside a plain 95 ms sleep loop.
  dravon::write_file_atomic(env.root().path() + "/etc/app.conf", "lan_interface=lo\n");
  dravon::test::Process daemon = dravon::test::Process::start({APP_PROGRAM});
  std::atomic<bool> looping{true};
  std::atomic<pid_t> loopTid{0};
  std::thread loop([&] {
    loopTid = static_cast<pid_t>(syscall(SYS_gettid));
    while (looping) std::this_thread::sleep_for(95ms);
  });
  // Past start-up and the one-time refresh about 31 s after it.
  std::this_thread::sleep_for(35s);
  const std::string loopTask = "/proc/self/task/" + std::to_string(loopTid.load());
  const long long appNs0 = processCpuNs(daemon.pid()), appTicks0 = processTicks(daemon.pid());
  const long long loopNs0 = taskCpuNs(loopTask);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const long long appNs = processCpuNs(daemon.pid()) - appNs0, appTicks = processTicks(daemon.pid()) - appTicks0;
  const long long loopNs = taskCpuNs(loopTask) - loopNs0;
  looping = false;
  loop.join();
  daemon.stop();
  const double perMinute = 60.0 / idleSeconds;
  const double ticksMs = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("idle app: %.2f ms CPU per minute (schedstat of its threads; %.0f ms by /proc stat ticks)\n",
              appNs / 1e6 * perMinute, appTicks * ticksMs * perMinute);
  std::printf("95 ms sleep loop: %.2f ms CPU per minute; ratio app / loop %.1f\n", loopNs / 1e6 * perMinute,
              static_cast<double>(appNs) / static_cast<double>(loopNs));
  app::equeue.stop();
  app::installAppEngine(nullptr);
  return 0;
}
