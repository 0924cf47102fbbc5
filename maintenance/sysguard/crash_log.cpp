// Crash-log files, their upload, and sysguard's own crash.
#include "crash_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "board.h"
#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "processes.h"

extern char** environ;

namespace dravon::sysguard {
namespace {

// What stands in the file name and for `report` while the version or the model is unknown.
constexpr const char* kUnknown = "unknown";
// Level letters of the records, from level 2.
constexpr const char kLevelLetters[] = "VDIWE";

struct LogFree {
  void operator()(DravonLog* r) const { freeDravonLog(r); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

char level_letter(int level) { return level >= 2 && level <= 6 ? kLevelLetters[level - 2] : '?'; }

std::tm local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// One record as it goes into the file: a full line when its message ends a line, else bare.
void put_record(FILE* out, const DravonLog& r) {
  const char* msg = r.msg ? r.msg : "";
  if (!std::strchr(msg, '\n')) {
    std::fputs(msg, out);
    return;
  }
  const std::tm tm = local(r.time);
  std::fprintf(out, "%02d:%02d:%02d.%06d '%c' '%s' [%s,%d] %s", tm.tm_hour, tm.tm_min, tm.tm_sec, r.tv_usec,
               level_letter(r.level), r.tag ? r.tag : "", r.funcName ? r.funcName : "", r.line, msg);
}

// ---- Own crash: everything the handler uses is made before the crash ----

struct CrashArgs {
  std::vector<std::string> words;
  std::vector<char*> argv;
  bool on_board = false;
};
std::mutex crashArgsMutex;                         // guards crashArgsKept
std::vector<std::unique_ptr<CrashArgs>> crashArgsKept;  // every version stays valid for the handler
std::atomic<CrashArgs*> crashArgs{nullptr};

// Only async-signal-safe calls: a fork, the prepared exec, a wait, and the end.
void SIGSEGV_handler(int) {
  CrashArgs* args = crashArgs.load(std::memory_order_acquire);
  if (args) {
    pid_t child = board::fork_plain();
    if (child == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(args->argv[0], args->argv.data(), environ);
      // No crash log then; the board reboots all the same.
      if (args->on_board) {
        ::sync();
        ::reboot(RB_AUTOBOOT);
      }
      _exit(127);
    }
    if (child > 0)
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  _exit(1);
}

}  // namespace

int getIfMac(const std::string& ifname, unsigned char mac[6]) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  if (!sock || ifname.size() >= sizeof ifr.ifr_name) {
    std::perror("ioctl");
    return -1;
  }
  std::memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
  if (::ioctl(sock.get(), SIOCGIFHWADDR, &ifr) != 0) {
    std::perror("ioctl");
    return -1;
  }
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

std::optional<std::string> CrashLog::genLogFileName(const std::string& name, const std::string& reason) const {
  const std::tm now = local(std::chrono::system_clock::to_time_t(Clock::get().wall()));
  unsigned char mac[6];
  if (getIfMac(settings_.mac_interface, mac) != 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "getIfMac() fail\n");
    return std::nullopt;
  }
  char* text = nullptr;
  if (asprintf(&text, "v%s_%02x%02x%02x%02x%02x%02x_%02d%02d%02d_%s_%s.txt", state_.fw_ver().value_or(kUnknown).c_str(),
               mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], now.tm_hour, now.tm_min, now.tm_sec, name.c_str(),
               reason.c_str()) < 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "asprintf fail\n");
    return std::nullopt;
  }
  std::string fileName(text);
  std::free(text);
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s, fileName: %s\n", __func__, fileName.c_str());
  return fileName;
}

int CrashLog::writeLog(const std::string& path, const std::optional<std::string>& tagFilter, int records) const {
  const int reads = setLastLogNum(records);
  // Emptied only once known to be a regular file of its own, never through a link.
  UniqueFd fd = open_log_file(path, O_WRONLY | O_CREAT, 0600);
  std::unique_ptr<FILE, FileClose> out(fd && ::ftruncate(fd.get(), 0) == 0 && ::fchmod(fd.get(), 0600) == 0
                                           ? ::fdopen(fd.get(), "w")
                                           : nullptr);
  if (!out) {
    dravon_log_write(6, __func__, __LINE__, kTag, "open logFp fail.\n");
    return 0;
  }
  fd.release();  // the stream owns it now
  if (auto fw = state_.fw_ver()) std::fprintf(out.get(), "\n     fw version: v%s\n\n", fw->c_str());
  for (int i = 0; i < reads; ++i) {
    std::unique_ptr<DravonLog, LogFree> record(dravon_log_driver_read());
    if (!record) continue;
    if (tagFilter && (!record->tag || *tagFilter != record->tag)) continue;
    put_record(out.get(), *record);
  }
  return 1;
}

bool CrashLog::uploadLog(const std::string& name, const std::string& reason, const std::optional<std::string>& model,
                         const std::optional<std::string>& tagFilter, int records) const {
  const bool own = name == "sysguard";
  if (auto fileName = genLogFileName(name, reason)) {
    // `report` is an outside program: it gets the file's path on this machine.
    const std::string path = root_path("/tmp/" + *fileName);
    // Room is made before the new log exists, so that it is never among those removed.
    pruneCrashLogs(root_path("/tmp"), static_cast<size_t>(std::max(settings_.crash_logs_kept, 1) - 1));
    writeLog(path, tagFilter, records);
    board::start_program({"report", "-f", path, "-m", model.value_or(kUnknown)},
                         own ? board::Wait::for_exit : board::Wait::detached);
  } else {
    dravon_log_write(6, __func__, __LINE__, kTag, "asprintf fail\n");
  }
  if (!own) return true;
  board::sync_filesystems();
  return board::restart();
}

namespace {

// "v<version>_<12 hex digits>_<6 digits>_<program>_<reason>.txt"
bool is_crash_log_name(const std::string& name) {
  static const std::string kSuffix = ".txt";
  if (name.size() < 1 + 1 + 12 + 1 + 6 + 1 + kSuffix.size() || name[0] != 'v' ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  for (size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 1)) {
    if (at + 21 > name.size() || name[at + 13] != '_' || name[at + 20] != '_') continue;
    bool shaped = true;
    for (size_t i = 1; i <= 12 && shaped; ++i) shaped = std::isxdigit(static_cast<unsigned char>(name[at + i])) != 0;
    for (size_t i = 14; i <= 19 && shaped; ++i) shaped = std::isdigit(static_cast<unsigned char>(name[at + i])) != 0;
    if (shaped) return true;
  }
  return false;
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

size_t pruneCrashLogs(const std::string& folder, size_t keep) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return 0;
  }
  std::vector<std::pair<struct timespec, std::string>> logs;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    struct stat st;
    // Others may write /tmp: their files, whatever their names and dates, are not ours to count.
    if (!is_crash_log_name(name) || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    logs.emplace_back(st.st_mtim, name);
  }
  if (logs.size() <= keep) return 0;
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  size_t removed = 0;
  for (size_t i = 0; i + keep < logs.size(); ++i) removed += ::unlinkat(fd, logs[i].second.c_str(), 0) == 0;
  if (removed) dravon_log_write(4, __func__, __LINE__, kTag, "%zu old crash logs removed\n", removed);
  return removed;
}

void prepareCrashArgs(const GuardState& state) {
  auto args = std::make_unique<CrashArgs>();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  args->words = {std::string(exe, static_cast<size_t>(n)), kCrashLogOption};
  if (auto fw = state.fw_ver()) args->words.push_back("--fw-ver=" + *fw);
  if (auto model = state.model()) args->words.push_back("--model=" + *model);
  for (auto& w : args->words) args->argv.push_back(w.data());
  args->argv.push_back(nullptr);
  args->on_board = root_prefix().empty();
  std::lock_guard<std::mutex> lock(crashArgsMutex);
  crashArgs.store(args.get(), std::memory_order_release);
  crashArgsKept.push_back(std::move(args));
}

void installCrashHandler() {
  struct sigaction sa {};
  sa.sa_handler = SIGSEGV_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  ::sigaction(SIGSEGV, &sa, nullptr);
}

int crashLogMain(const GuardState& state, const Settings& settings) {
  dravon_log_write(6, "SIGSEGV_handler", __LINE__, kTag, "catch SIGSEGV\n");
  std::printf("sysguard crash! sending log.\n");
  std::fflush(stdout);
  CrashLog log(state, settings);
  if (!log.uploadLog("sysguard", "Crash", state.model(), std::nullopt, 500)) board::restart();
  return 1;
}

}  // namespace dravon::sysguard
