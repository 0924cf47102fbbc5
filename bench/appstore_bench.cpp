// bench_appstore [RUNS] [--no-log]: the configuration store on a large configuration (100 macros
// of 10 triggers, 100 scenes of 50 comps, 50 rooms, 20 schedules): parseAll into empty lists plus
// the save of appSetup.json, and getAllAppConfig (built, and printed); prints the median and worst
// time and the peak heap (records, texts and jansson values) each step used.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/config_files.h"
#include "app/config_json.h"
#include "app/store.h"
#include "dravon/fileio.h"

namespace {

long long now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

std::string target(int dev, int ch) {
  return R"({"dev":)" + std::to_string(dev) + R"(,"if":0,"ch":)" + std::to_string(ch) + "}";
}

std::string largeConfiguration() {
  std::string s = R"({"targetNames":{)";
  for (int i = 0; i < 100; ++i) s += (i ? "," : "") + std::string("\"0.") + std::to_string(256 + i) + ".1\":\"Device " + std::to_string(i) + "\"";
  s += R"(},"macros":[)";
  for (int m = 0; m < 100; ++m) {
    s += (m ? "," : "") + std::string(R"({"title":"Macro )") + std::to_string(m) +
         R"(","enabled":1,"priority":1,"duration":30,"duration_type":0,"user_notification_message":"Motion in the hall",)"
         R"("icon_name":"motion","enabled_notifications":["push","mail"],"scene":"Scene )" + std::to_string(m) + R"(","triggers":[)";
    for (int t = 0; t < 10; ++t)
      s += (t ? "," : "") + std::string(R"({"op":">=","field":"sensorvalue","duration":0,"threshold":)") + std::to_string(t) +
           R"(,"dataunit":1,"target":)" + target(256 + m, t + 1) + "}";
    s += "]}";
  }
  s += R"(],"scenes":[)";
  for (int i = 0; i < 100; ++i) {
    s += (i ? "," : "") + std::string(R"({"title":"Scene )") + std::to_string(i) +
         R"(","icon_name":"scene","icon":"icon_scene","invisible":0,"ID":)" + std::to_string(i + 1) + R"(,"comps":[)";
    for (int c = 0; c < 50; ++c)
      s += (c ? "," : "") + std::string(R"({"target":)") + target(256 + c, 1 + i % 4) + R"(,"value":)" + std::to_string(c * 2) + "}";
    s += R"(],"buildinSiren":{"siren_type":1}})";
  }
  s += R"(],"rooms":[)";
  for (int r = 0; r < 50; ++r) {
    s += (r ? "," : "") + std::string(R"({"title":"Room )") + std::to_string(r) +
         R"(","icon_name":"room","icon":"icon_room","camera":"cam)" + std::to_string(r) + R"(","camera_password":"secret","targets":[)";
    for (int t = 0; t < 8; ++t) s += (t ? "," : "") + target(256 + r, t + 1);
    s += R"(],"extra_camera":[{"camera":"extra)" + std::to_string(r) + R"(","camera_password":"secret"}]})";
  }
  s += R"(],"schedules":[)";
  for (int i = 0; i < 20; ++i)
    s += (i ? "," : "") + std::string(R"({"title":"Schedule )") + std::to_string(i) + R"(","macro":"Macro )" + std::to_string(i) +
         R"(","icon_name":"clock","icon":"icon_clock","enabled":1,"home_security_alarm":0,"repeat_type":1,"weekdays":62,)"
         R"("start_hour":7,"start_minute":30,"end_hour":8,"end_minute":0,"start_day":1,"end_day":1,"start_month":1,"end_month":12})";
  s += R"(],"cameras":[{"uid":"cam1","display":"Door","password":"secret"}],"eventFilter":[{"uid":258},{"eventCode":4001}],)"
       R"("registeredDevices":[{"token":")" + std::string(64, 'a') + R"(","platform":"ios","app_id":"app","update_ts":1}],)"
       R"("alarm":{"duration":3,"enabled":0,"siren_type":1,"trigger_duration":3}})";
  return s;
}

// Heap accounting of the C++ records and of jansson's values: bytes in use and their peak.
size_t heap_live = 0, heap_peak = 0;

void* counted_malloc(size_t size) {
  auto* block = static_cast<size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) return nullptr;
  *block = size;
  heap_live += size;
  heap_peak = std::max(heap_peak, heap_live);
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void counted_free(void* p) {
  if (!p) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  heap_live -= *block;
  std::free(block);
}

struct Sample {
  long long us;
  size_t peak_bytes;
};

// Times `work` and the heap it used at its peak above what was in use before.
template <class Work>
Sample measure(Work work) {
  size_t before = heap_live;
  heap_peak = heap_live;
  long long t0 = now_us();
  work();
  return {now_us() - t0, heap_peak - before};
}

void report(const char* what, std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.us < b.us; });
  size_t peak = 0;
  for (const Sample& s : samples) peak = std::max(peak, s.peak_bytes);
  std::printf("%-28s median %8.2f ms  worst %8.2f ms  peak heap %8.1f KiB\n", what,
              samples[samples.size() / 2].us / 1000.0, samples.back().us / 1000.0, peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  bool log = !(argc > 2 && std::strcmp(argv[2], "--no-log") == 0);
  char root[] = "/tmp/bench-appstore-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("DRAVON_ROOT", root, 1);
  dravon::make_dirs(std::string(root) + "/mnt/DravonData");
  dravon::make_dirs(std::string(root) + "/dev");
  if (log) dravon::write_file_atomic(std::string(root) + "/dev/logmsg", "");
  std::string text = largeConfiguration();
  std::printf("configuration text in: %zu bytes; runs: %d; log device: %s\n", text.size(), runs, log ? "yes" : "no");

  json_set_alloc_funcs(counted_malloc, counted_free);
  std::vector<Sample> merge, save, build, print;
  size_t records = 0;
  for (int i = 0; i < runs; ++i) {
    app::freeAppConfigList();
    size_t empty = heap_live;
    merge.push_back(measure([&] { app::parseAll(text); }));
    records = heap_live - empty;
    app::freeAppConfigList();
    save.push_back(measure([&] {
      app::parseAll(text);
      if (app::saveJsonToFlash() != 0) std::exit(2);
    }));
  }
  for (int i = 0; i < runs; ++i) {
    build.push_back(measure([] { app::getAllAppConfig(); }));
    print.push_back(measure([] { app::getAllAppConfigText(); }));
  }
  std::printf("configuration text out: %zu bytes; records held: %.1f KiB\n", app::getAllAppConfigText().size(),
              records / 1024.0);
  report("parseAll", merge);
  report("parseAll + saveJsonToFlash", save);
  report("getAllAppConfig", build);
  report("getAllAppConfig + print", print);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}

void* operator new(size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
