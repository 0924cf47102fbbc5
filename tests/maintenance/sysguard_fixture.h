// Ground of the watchdog's unit tests: a /proc tree of fixture processes that belong to the test's
// root, a clock whose sleeps pass at once in virtual time and are recorded, and the board actions
// recorded under the root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "temp_dir.h"

namespace sysguard_test {

// A /proc tree: each process a folder with cmdline, stat, status (its user ids), environ (this
// root's DRAVON_ROOT) and,
// unless left out, oom_score; the aggregate "stat" and "uptime" files at the top.
class ProcTree {
 public:
  explicit ProcTree(const std::string& folder) : folder_(folder) {
    dravon::make_dirs(folder_);
    set_cpu(0, 0);
    set_uptime(1000);
  }
  const std::string& folder() const { return folder_; }

  // A process whose command line is `words` (NUL-separated); utime + stime and starttime in ticks.
  void add(long pid, const std::vector<std::string>& words, unsigned long cpu_ticks = 0,
           unsigned long long start_ticks = 0, const std::string& oom_score = "0\n", uid_t real_uid = 0,
           uid_t effective_uid = 0) {
    const std::string dir = folder_ + "/" + std::to_string(pid);
    dravon::make_dirs(dir);
    std::string cmdline;
    for (const auto& w : words) cmdline += w + '\0';
    put(dir + "/cmdline", cmdline);
    put(dir + "/environ", "HOME=/root" + std::string(1, '\0') + "DRAVON_ROOT=" + dravon::root_prefix() + '\0');
    const std::string comm = words.empty() ? "x" : words[0].substr(words[0].rfind('/') + 1);
    put(dir + "/stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
                           std::to_string(cpu_ticks) + " 0 0 0 20 0 1 0 " + std::to_string(start_ticks) +
                           " 1000 100 18446744073709551615\n");
    if (!oom_score.empty()) put(dir + "/oom_score", oom_score);
    const std::string r = std::to_string(real_uid), e = std::to_string(effective_uid);
    put(dir + "/status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + r + "\t" + e + "\t" + e +
                             "\t" + e + "\nGid:\t0\t0\t0\t0\n");
  }
  void remove(long pid) { std::filesystem::remove_all(folder_ + "/" + std::to_string(pid)); }
  // The aggregate line: `user` ticks of user time and `idle` ticks idle since boot.
  void set_cpu(unsigned long long user, unsigned long long idle) {
    put(folder_ + "/stat", "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) +
                               " 0 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\nintr 0\n");
  }
  void set_uptime(long seconds) { put(folder_ + "/uptime", std::to_string(seconds) + ".42 100.00\n"); }

 private:
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
  }
  std::string folder_;
};

// Local time is UTC from here on, so that times in file names are known.
inline void use_utc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

// Sleeps pass at once: the clock moves on by the time asked and remembers it.
class SteppingClock final : public dravon::Clock {
 public:
  explicit SteppingClock(std::chrono::system_clock::time_point wall_start) : wall_start_(wall_start) {}
  time_point now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return time_point(elapsed_);
  }
  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  void sleep_for(duration d) override {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed_ += d;
    sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  // The sleeps so far, in whole seconds; cleared by the call.
  std::vector<long> take_sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(sleeps_, {});
  }

 private:
  mutable std::mutex mutex_;
  duration elapsed_{0};
  std::chrono::system_clock::time_point wall_start_;
  std::vector<long> sleeps_;
};

// The board actions recorded so far, a line each; each call returns only the new ones. With
// `short_reports`, an upload "report -f <folder>/v<version>_<mac>_<time>_<program>_<reason>.txt -m M"
// reads "report <program>_<reason> -m M".
class BoardRecord {
 public:
  explicit BoardRecord(bool short_reports = false) : short_reports_(short_reports) {}
  std::vector<std::string> take() {
    std::string all = dravon::read_file(dravon::board::record_path()).value_or("");
    std::vector<std::string> out;
    std::istringstream in(all.substr(std::min(seen_, all.size())));
    for (std::string line; std::getline(in, line);) out.push_back(short_reports_ ? shortened(line) : line);
    seen_ = all.size();
    return out;
  }

 private:
  static std::string shortened(const std::string& line) {
    const size_t m = line.find(" -m ");
    if (line.rfind("report -f ", 0) != 0 || m == std::string::npos) return line;
    std::string name = line.substr(0, m);
    name = name.substr(name.rfind('/') + 1);  // v<version>_<mac>_<time>_<program>_<reason>.txt
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = name.find('_', at + 1);
    if (at == std::string::npos || name.size() < at + 5) return line;
    return "report " + name.substr(at + 1, name.size() - at - 5) + line.substr(m);
  }

  bool short_reports_;
  size_t seen_ = 0;
};

}  // namespace sysguard_test
