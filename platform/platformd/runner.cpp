// Records and, for the gateway's own programs, runs the command lines asked of "doSystem".
#include "runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/shell.h"
#include "dravonlog.h"

extern char** environ;

namespace platformd {
namespace {

constexpr const char* kTag = "platform";
// The deliverables a command line may start.
constexpr const char* kGatewayPrograms[] = {"dravon-sdk", "app",     "velmorm2m", "apnsnotify", "gcmnotify",
                                            "peertunneld", "sysguard", "update",    "mtdtool",    "tavlo_init"};
// How long a foreground command may run before "doSystem" answers without its status.
constexpr auto kForegroundLimit = std::chrono::seconds(60);

bool is_gateway_program(const std::string& name) {
  return std::any_of(std::begin(kGatewayPrograms), std::end(kGatewayPrograms),
                     [&](const char* p) { return name == p; });
}

void append_line(const std::string& path, const std::string& line) {
  std::string folder = path.substr(0, path.rfind('/'));
  dravon::make_dirs(folder);
  if (!dravon::append_log_file(path, line + "\n"))
    dravon_log_write(6, __func__, __LINE__, kTag, "cannot record command line in %s: %s\n", path.c_str(),
                     std::strerror(errno));
}

// Waits for `pid` without blocking forever; the exit status, or -1 past the limit (the child is
// then reaped by a thread of its own).
int32_t wait_bounded(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kForegroundLimit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return -1;
}

}  // namespace

CommandRunner::CommandRunner(std::string programs_dir, std::string record_path)
    : programs_dir_(std::move(programs_dir)), record_path_(std::move(record_path)) {}

void CommandRunner::record(const std::string& action) { append_line(record_path_, action); }

int32_t CommandRunner::run(const std::string& line) {
  record(line);
  if (programs_dir_.empty()) return 0;
  auto cmd = dravon::split_simple_command(line);
  if (!cmd || !is_gateway_program(cmd->argv[0])) return 0;

  std::string path = programs_dir_ + "/" + cmd->argv[0];
  std::vector<char*> argv;
  for (auto& a : cmd->argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The stand-in keeps its stop signals blocked for sigwait; a started program must not inherit
  // that mask, or "killall" could not stop it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "cannot start %s\n", path.c_str());
    return -1;
  }
  dravon_log_write(4, __func__, __LINE__, kTag, "started %s (pid %d)\n", cmd->argv[0].c_str(), static_cast<int>(pid));
  if (cmd->background) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return 0;
  }
  return wait_bounded(pid);
}

}  // namespace platformd
