// bench_log_write [CALLS] [THREADS]: the cost of one dravon_log_write into the log device of a
// temporary root, timed call by call; prints the median and the 99th percentile in nanoseconds.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "dravonlog.h"

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::vector<long long> run(int calls) {
  std::vector<long long> samples(calls);
  for (int i = 0; i < calls; ++i) {
    long long t0 = now_ns();
    dravon_log_write(3, __func__, __LINE__, "bench", "value %d of %s\n", i, "a typical detail line");
    samples[i] = now_ns() - t0;
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
  int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::string root = MakeBenchRoot();
  if (dravon_log_write(3, __func__, __LINE__, "bench", "warm-up") != 1) return 1;

  std::vector<std::vector<long long>> results(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { results[t] = run(calls); });
  for (auto& w : workers) w.join();
  std::vector<long long> all;
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  std::printf("dravon_log_write, %d thread(s), %zu calls: median %lld ns, p99 %lld ns, max %lld ns\n", threads,
              all.size(), all[all.size() / 2], all[all.size() * 99 / 100], all.back());
  return system(("rm -rf " + root).c_str()) == 0 ? 0 : 1;
}
