// bench_appconfig_limit [POSTS] [POST_BYTES] [CONFIG_MAX_BYTES]: the program `app` under the scene
// flood (by default seven "jsonsetall" requests of 900 kB, each of new scenes; the limit from the
// daemon's default unless given) on a private bus with the platform stand-in and a controller
// stand-in. Prints, before the flood and after it: the configuration's
// size ("jsongetall"), app's resident memory, and the time of one "jsongetall" (median of 9);
// then each request's answer and time, the mappings whose resident memory changed, and whether the
// memory is back within 2 MB of the start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "engine/dbus_service.h"
#include "fake_controller.h"
#include "gateway_env.h"
#include "process.h"
#include "scene_flood.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr const char* kApp = "com.DravonTech.app";

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

// One "<key>: <n> kB" value of a process's status, in kB; -1 when it cannot be read.
long statusKb(pid_t pid, const std::string& wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == wanted) {
      long kb = -1;
      in >> kb;
      return kb;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// Resident kB per mapping name ("[heap]", a library's path, "[anon]" for unnamed mappings).
std::map<std::string, long> rssByMapping(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Rss:") == 0) {
      out[name] += std::atol(line.c_str() + 4);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16 &&
               line.find(':') == std::string::npos) {
      size_t path = line.find_first_of("/[");
      name = path == std::string::npos ? "[anon]" : line.substr(path);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      size_t path = line.find_first_of("/[", line.find(' '));
      name = path == std::string::npos ? "[anon]" : line.substr(path);
    }
  }
  return out;
}

template <class T, class... A>
std::optional<T> ask(dravon::test::GatewayEnv& env, const char* iface, const char* member, int timeoutMs, const A&... args) {
  dravon::dbus::Message reply =
      dravon::dbus::call_method(env.client(), app::kAppBusName, "/bench", iface, member, timeoutMs, args...);
  T value{};
  if (!reply || !dravon::dbus::read_args(reply.get(), value)) return std::nullopt;
  return value;
}

struct Figures {
  size_t configBytes = 0;
  long rss = -1, anon = -1, file = -1;
  double getallMs = -1;
};

Figures measure(dravon::test::GatewayEnv& env, pid_t pid) {
  Figures f;
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    const Steady::time_point start = Steady::now();
    std::optional<std::string> all = ask<std::string>(env, kApp, "jsongetall", 60000, std::string("x"));
    times.push_back(msSince(start));
    if (all) f.configBytes = all->size();
  }
  std::sort(times.begin(), times.end());
  f.getallMs = times[times.size() / 2];
  std::this_thread::sleep_for(500ms);  // the listener's reply buffers are released by then
  f.rss = statusKb(pid, "VmRSS:");
  f.anon = statusKb(pid, "RssAnon:");
  f.file = statusKb(pid, "RssFile:");
  return f;
}

void print(const char* when, const Figures& f) {
  std::printf("%-13s configuration %8zu bytes, app RSS %6ld kB (anonymous %6ld kB, files %5ld kB), jsongetall %6.2f ms"
              " (median of 9)\n", when, f.configBytes, f.rss, f.anon, f.file, f.getallMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::atoi(argv[1]) : 7;
  const size_t postBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 900 * 1000;
  const std::string limit = argc > 3 ? std::string("config_max_bytes=") + argv[3] + "\n" : "";

  dravon::test::GatewayEnv env;
  const std::string root = env.root().path();
  dravon::make_dirs(root + "/mnt/DravonData");
  dravon::write_file_atomic(root + "/etc/app.conf", "lan_interface=lo\n" + limit);
  app::test::FakeController controller;
  controller.setDevices("[" + app::test::fakeDevice(260, "01010101", {{1, 23, "Lamp"}}) + "]");
  dravon::test::Process daemon = dravon::test::Process::start({APP_PROGRAM});
  if (!env.wait_for_name(app::kAppBusName)) {
    std::fprintf(stderr, "app did not come up\n");
    return 1;
  }
  // Start-up finished (device event 100), then a small configuration of the usual kind.
  const std::string base = R"({"scenes":[{"title":"Night","comps":[{"target":{"dev":260,"if":0,"ch":1},"value":0}]}],)"
                           R"("rooms":[{"title":"Hall"}],"macros":[{"title":"M"}]})";
  bool accepted = false;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    ask<uint32_t>(env, "com.DravonTech.zwave.event", "event", 1000, uint16_t{100}, uint16_t{0}, uint16_t{0});
    accepted = ask<int32_t>(env, kApp, "jsonsetall", 3000, base) == 1;
    if (!accepted) std::this_thread::sleep_for(100ms);
  }
  if (!accepted) {
    std::fprintf(stderr, "app takes no configuration\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const Figures start = measure(env, daemon.pid());
  const std::map<std::string, long> mappingsAtStart = rssByMapping(daemon.pid());
  print("start:", start);

  for (int post = 0; post < posts; ++post) {
    const std::string request = app::test::sceneFlood("P" + std::to_string(post), postBytes);
    const Steady::time_point sent = Steady::now();
    std::optional<int32_t> answer = ask<int32_t>(env, kApp, "jsonsetall", 60000, request);
    std::printf("jsonsetall %d of %zu bytes: answer %s after %.0f ms\n", post + 1, request.size(),
                answer ? std::to_string(*answer).c_str() : "none", msSince(sent));
  }
  std::this_thread::sleep_for(1s);
  const Figures after = measure(env, daemon.pid());
  print("after flood:", after);
  std::vector<std::pair<long, std::string>> grown;
  for (const auto& [name, kb] : rssByMapping(daemon.pid())) {
    auto was = mappingsAtStart.find(name);
    long delta = kb - (was == mappingsAtStart.end() ? 0 : was->second);
    if (delta != 0) grown.emplace_back(delta, name);
  }
  std::sort(grown.rbegin(), grown.rend());
  for (size_t i = 0; i < grown.size() && i < 6; ++i) std::printf("  %+6ld kB %s\n", grown[i].first, grown[i].second.c_str());
  // The log device's stand-in is a fixed ring file of 2 MB that every process maps shared (on the
  // board a kernel device): its pages count in RSS as any logging touches them.
  auto logRing = [](const std::map<std::string, long>& m) {
    long kb = 0;
    for (const auto& [name, rss] : m)
      if (name.size() >= 11 && name.compare(name.size() - 11, 11, "/dev/logmsg") == 0) kb += rss;
    return kb;
  };
  const long ringGrownKb = logRing(rssByMapping(daemon.pid())) - logRing(mappingsAtStart);
  const long grownKb = after.rss - start.rss;
  std::printf("RSS grew by %ld kB in all, %ld kB of it the log device's shared ring; without the ring %ld kB: %s 2 MB "
              "of the start\n", grownKb, ringGrownKb, grownKb - ringGrownKb,
              grownKb - ringGrownKb <= 2048 ? "within" : "NOT within");
  daemon.stop();
  return 0;
}
