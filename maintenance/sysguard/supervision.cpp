// The supervision loop: the /proc scan, restarts and overload logs, the software watchdog, and the
// sleep that a crashed daemon's SIGUSR1 cuts short. Everything here runs on the main thread.
#include "supervision.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "dravon/clock.h"
#include "dravon/nvram.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "processes.h"

namespace dravon::sysguard {
namespace {

constexpr int kNvramBlock = 1;
// Passes of a pause after which the platform process is restarted and the checks resume.
constexpr int kPausePasses = 121;
// Passes after a kick during which the dog stays at 0.
constexpr int kKickHoldPasses = 91;
// Dog counts at which both daemons are killed, and at which the platform process is restarted.
constexpr int kDogKillFirst = 240, kDogKillSecond = 300, kDogPlatform = 420;
// Loads from which overloads are measured and logged, and how many logs one program gets.
constexpr int kOverloadPercent = 50;
constexpr int kOverloadLogs = 11;
// The id length that peertunneld and velmorm2m need.
constexpr size_t kUuidLength = 20;
// peertunneld: misses restarted after a crash log (count 0) or right after it (1 to 4), and the
// count at which the cycle starts over.
constexpr int kTunnelRestarts = 5;
constexpr int kTunnelCycle = 3601;
// Restart back-off: the first wait, its bound, and how long a program must stay up to clear it.
constexpr Clock::duration kRestartDelayFirst = std::chrono::seconds(1);
constexpr Clock::duration kRestartDelayMax = std::chrono::seconds(60);
constexpr Clock::duration kStableAfter = std::chrono::seconds(60);

std::string nvram(const char* key) { return nvram_bufget(kNvramBlock, key); }

// SIGUSR1: the thread it counts on, the flag it sets and the pipe it wakes the clock through.
std::atomic<pid_t> mainTid{0};
std::atomic<std::atomic<int>*> usr1Flag{nullptr};
int wakePipe[2] = {-1, -1};

void sighandler(int sig) {
  std::atomic<int>* flag = usr1Flag.load();
  if (sig != SIGUSR1 || ::gettid() != mainTid.load() || !flag) return;
  const int saved = errno;
  flag->store(1);
  const char byte = 1;
  (void)!::write(wakePipe[1], &byte, 1);
  errno = saved;
}

void wakeClockOnEachByte() {
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(wakePipe[0], bytes, sizeof bytes);
    if (n > 0)
      Clock::get().wake();
    else if (n == 0 || errno != EINTR)
      return;
  }
}

}  // namespace

void installSigusr1(Supervisor& supervisor) {
  static std::once_flag waker;
  std::call_once(waker, [] {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ::fcntl(wakePipe[0], F_SETFL, 0);  // the waker blocks; the handler never does
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);
    std::thread(wakeClockOnEachByte).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
  usr1Flag = &supervisor.sigusr1Flag();
  mainTid = ::gettid();
  struct sigaction sa {};
  sa.sa_handler = sighandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &sa, nullptr);
}

Supervisor::Supervisor(GuardState& state, const Settings& settings, const CrashLog& crashLog, NvramQuery nvram,
                       board::ProcReader procs)
    : state_(state), settings_(settings), crashLog_(crashLog), nvram_(std::move(nvram)), procs_(std::move(procs)) {}

void Supervisor::addWatchedProcess(const std::string& name) {
  watchList_.push_back(WatchedProcess{name, 0, 0, {}, {}, {}, {}});
}

void Supervisor::addWatchedProcesses() {
  for (const char* name : {"dravon-sdk", "app", "platform", "peertunneld", "velmorm2m"}) addWatchedProcess(name);
}

void Supervisor::initCpuTick() {
  cpu_tick_ = ::sysconf(_SC_CLK_TCK);
  dravon_log_write(4, __func__, __LINE__, kTag, "cpu_tick: %ld\n", cpu_tick_);
}

void Supervisor::pass() {
  std::unique_lock<std::mutex> lock(state_.mutex);
  if (state_.stopTracking == 0) {
    checkAllProcesses();
  } else if (++pauseCount_ >= kPausePasses) {
    board::killall("platform");
    board::start_line("platform &");
    pauseCount_ = 0;
    state_.stopTracking = 0;
    doNanoSleep(10, 0);
    if (state_.stopTracking == 0) checkAllProcesses();
  }

  if (++state_.restartCnt2 >= kKickHoldPasses) {
    state_.StopDbus = 0;
    state_.restartCnt2 = 0;
  } else if (state_.StopDbus) {
    dogCount_ = 0;
    lock.unlock();
    doNanoSleep(1, 0);
    return;
  }

  ++dogCount_;
  if (dogCount_ == kDogKillFirst || dogCount_ == kDogKillSecond) {
    dravon_log_write(6, __func__, __LINE__, kTag, "killall dravon-sdk  \n");
    board::killall("dravon-sdk");
    dravon_log_write(6, __func__, __LINE__, kTag, "killall app  \n");
    board::killall("app");
    state_.StopDbus = 0;
  } else if (dogCount_ >= kDogPlatform) {
    dravon_log_write(6, __func__, __LINE__, kTag, "killall platform  \n");
    board::killall("platform");
    dogCount_ = 0;
    board::start_line("platform &");
    doNanoSleep(10, 0);
    state_.StopDbus = 0;
  }
  lock.unlock();
  doNanoSleep(1, 0);
}

void Supervisor::doNanoSleep(long sec, long nsec) {
  Clock& clock = Clock::get();
  Clock::duration left = std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
  for (;;) {
    const auto start = clock.now();
    clock.sleep_for(left);
    const auto slept = clock.now() - start;
    if (slept >= left) return;
    left -= slept;
    const bool usr1 = sigusr1Flag_.exchange(0) != 0;
    if (usr1) dravon_log_write(6, "sighandler", __LINE__, kTag, "catch SIGUSR1\n");
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    dravon_log_write(4, __func__, __LINE__, kTag, "remaining time: %ld.%ld sec\n", static_cast<long>(whole.count()),
                     static_cast<long>((left - whole).count()));
    if (usr1) {
      dravon_log_write(3, __func__, __LINE__, kTag, "sigusr1 triggered\n");
      return;
    }
  }
}

void Supervisor::checkAllProcesses() {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  auto pids = procs_.processes();
  if (!pids) {
    std::perror("can't open /proc");
    return;
  }
  std::map<WatchedProcess*, std::vector<long>> decoys;
  for (long pid : *pids) {
    auto word = procs_.program(pid);
    if (!word || word->empty()) continue;  // unreadable, kernel thread or zombie
    WatchedProcess* wp = searchProcess(word->substr(0, word->find_first_of(" \t")));
    if (!wp) continue;
    // Any user can name a process like a watched one: only the gateway's own users' count.
    const auto uids = procs_.uids(pid);
    if (uids && settings_.trusts(uids->real) && settings_.trusts(uids->effective)) {
      wp->pid = pid;
      continue;
    }
    decoys[wp].push_back(pid);
    if (std::find(wp->decoys.begin(), wp->decoys.end(), pid) == wp->decoys.end())
      dravon_log_write(4, __func__, __LINE__, kTag, "%s (pid %ld) is not the gateway's, not counted\n",
                       wp->name.c_str(), pid);
  }
  for (auto& wp : watchList_) wp.decoys = std::move(decoys[&wp]);
  checkNeedUpload();
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
}

WatchedProcess* Supervisor::searchProcess(const std::string& name) {
  for (auto& wp : watchList_)
    if (wp.name == name) return &wp;
  return nullptr;
}

void Supervisor::checkNeedUpload() {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  const int load = cpu_usage();
  const Clock::time_point now = Clock::get().now();
  for (auto& wp : watchList_) {
    if (wp.pid != 0) {
      if (!wp.upSince) wp.upSince = now;
      if (now - *wp.upSince >= kStableAfter) wp.restartDelay = Clock::duration::zero();
      if (wp.overloadCount < kOverloadLogs && load >= kOverloadPercent) {
        const int share = readProcessLoading(wp.pid);
        if (share >= kOverloadPercent) {
          char reason[32];
          std::snprintf(reason, sizeof reason, "CPU_loading_%d%%", share);
          crashLog_.uploadLog(wp.name, reason, state_.model(), wp.name, 1500);
          ++wp.overloadCount;
        }
      }
      wp.pid = 0;
    } else {
      wp.upSince.reset();
      if (::access(root_path("/var/stop/" + wp.name).c_str(), R_OK) != 0) restart(wp, now);
    }
  }
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
}

void Supervisor::restart(WatchedProcess& wp, Clock::time_point now) {
  const std::string& name = wp.name;
  // The tunnel server keeps its own bound on restarts.
  if (name != "peertunneld") {
    if (now < wp.nextRestart) return;
    const bool again = wp.restartDelay > Clock::duration::zero();
    wp.restartDelay = again ? std::min(2 * wp.restartDelay, kRestartDelayMax) : kRestartDelayFirst;
    wp.nextRestart = now + wp.restartDelay;
    if (again) {
      const auto wait = std::chrono::duration_cast<std::chrono::seconds>(wp.restartDelay);
      dravon_log_write(5, __func__, __LINE__, kTag, "%s keeps dying: next restart in %lld s at the earliest\n",
                       name.c_str(), static_cast<long long>(wait.count()));
    }
  }
  if (name == "dravon-sdk") {
    // The controller daemon logs under several tags of its own: its log is taken unfiltered.
    crashLog_.uploadLog(name, "Crash", state_.model(), std::nullopt, 500);
    restartDravonSDK();
  } else if (name == "app" || name == "platform") {
    crashLog_.uploadLog(name, "Crash", state_.model(), name, 1500);
    board::start_line(name + " &");
  } else if (name == "peertunneld") {
    restartPeertunneld();
  } else if (name == "velmorm2m") {
    restartVelmorm2m();
  }
}

void Supervisor::restartDravonSDK() {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  const auto module = nvram_ ? nvram_("zwaveModule") : std::nullopt;
  board::killall("dravon-sdk");
  board::start_line(module && *module == "usb" ? "dravon-sdk -u /dev/ttyACM0 &" : "dravon-sdk -u /dev/ttyS0 &");
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
}

void Supervisor::restartPeertunneld() {
  if (++tunnelMissCount_ >= kTunnelCycle) tunnelMissCount_ = 0;
  const std::string uuid = nvram("TUTK_UUID");
  if (uuid.size() != kUuidLength || tunnelMissCount_ >= kTunnelRestarts) return;
  if (tunnelMissCount_ == 0) crashLog_.uploadLog("peertunneld", "Crash", state_.model(), std::string("peertunneld"), 1500);
  board::start_program({"peertunneld", uuid, nvram("TUTK_USERNAME"), nvram("TUTK_PASSWORD"), nvram("SSID1")},
                       board::Wait::detached, {3});
}

void Supervisor::restartVelmorm2m() {
  std::string id = nvram("UUID");
  if (id.size() != kUuidLength) id = nvram("TUTK_UUID");
  if (id.size() != kUuidLength) return;
  crashLog_.uploadLog("velmorm2m", "Crash", state_.model(), std::string("velmorm2m"), 1500);
  board::start_program({"velmorm2m", "-H", id, settings_.rendezvous_host, "-B", "-U", nvram("TUTK_USERNAME"), "-P",
                        nvram("TUTK_PASSWORD")},
                       board::Wait::detached, {8});
}

int Supervisor::cpu_usage() {
  std::istringstream in(procs_.read("stat").value_or(""));
  std::string line;
  while (std::getline(in, line) && line.find("cpu") == std::string::npos) {
  }
  unsigned long long now[8];
  if (std::sscanf(line.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &now[0], &now[1], &now[2], &now[3],
                  &now[4], &now[5], &now[6], &now[7]) != 8)
    return 0;
  uint64_t total = 0;
  for (int i = 0; i < 8; ++i) total += now[i] - cpuPrevious_[i];
  const uint64_t user = now[0] - cpuPrevious_[0];
  for (int i = 0; i < 8; ++i) cpuPrevious_[i] = now[i];
  if (total == 0) return 0;
  return static_cast<int>(100.0f / static_cast<float>(total) * static_cast<float>(user));
}

int Supervisor::readProcessLoading(long pid) {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  const std::string relative = std::to_string(pid) + "/stat";
  auto text = procs_.read(relative);
  if (!text) {
    dravon_log_write(6, __func__, __LINE__, kTag, "fopen %s: %s\n", (procs_.folder() + "/" + relative).c_str(),
                     std::strerror(errno));
    return -1;
  }
  const long uptime = std::atol(procs_.read("uptime").value_or("0").c_str());
  int share = 0;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    int id, ppid, pgrp, session, tty_nr, tpgid;
    char comm[512], state;
    unsigned flags;
    unsigned long minflt, cminflt, majflt, cmajflt, utime, stime;
    long cutime, cstime, priority, nice, num_threads, itrealvalue;
    unsigned long long starttime;
    if (std::sscanf(line.c_str(), "%d %511s %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %ld %ld %llu",
                    &id, comm, &state, &ppid, &pgrp, &session, &tty_nr, &tpgid, &flags, &minflt, &cminflt, &majflt,
                    &cmajflt, &utime, &stime, &cutime, &cstime, &priority, &nice, &num_threads, &itrealvalue,
                    &starttime) != 22) {
      dravon_log_write(6, __func__, __LINE__, kTag, "sscanf failed\n");
      continue;
    }
    // A process younger than a second has no measurable share yet.
    const long age = uptime - static_cast<long>(starttime / static_cast<unsigned long long>(cpu_tick_));
    share = age <= 0 ? 0
                     : static_cast<int>(static_cast<float>(utime + stime) / static_cast<float>(cpu_tick_) /
                                        static_cast<float>(age) * 100.0f);
  }
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
  return share;
}

long Supervisor::proc_find(const std::string& name) const {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  long found = -1;
  if (auto pids = procs_.processes()) {
    for (long pid : *pids) {
      auto word = procs_.program(pid);
      if (word && word->substr(0, word->find_first_of(" \t")) == name) {
        found = pid;
        break;
      }
    }
  } else {
    std::perror("can't open /proc");
  }
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
  return found;
}

}  // namespace dravon::sysguard
