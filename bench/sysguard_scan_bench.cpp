// The watchdog's scan pass (checkAllProcesses: the /proc walk, the five names, the load) over about
// 300 processes of its root, beside `pgrep -x` for the same five names; medians of 51 runs.
//   bench_sysguard_scan [processes]
// It starts the processes itself (sleep, five of them under the watched names) and stops them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_root.h"
#include "crash_log.h"
#include "supervision.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 51;
const char* const kNames[] = {"dravon-sdk", "app", "platform", "peertunneld", "velmorm2m"};

// Starts `path` with its standard output on /dev/null.
pid_t spawn(const std::string& path, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, path.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

template <class F>
double median_us(F run) {
  std::vector<double> us;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    run();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string root = MakeBenchRoot();
  std::vector<pid_t> children;
  for (const char* name : kNames) {
    const std::string link = root + "/" + name;
    if (symlink("/bin/sleep", link.c_str()) != 0) perror("symlink");
    children.push_back(spawn(link, {name, "600"}));
  }
  while (static_cast<int>(children.size()) < count) children.push_back(spawn("/bin/sleep", {"sleep", "600"}));

  dravon::sysguard::GuardState state;
  dravon::sysguard::Settings settings;
  dravon::sysguard::CrashLog crashLog(state, settings);
  dravon::sysguard::Supervisor supervisor(state, settings, crashLog, {});
  supervisor.addWatchedProcesses();
  const double scan = median_us([&] { supervisor.checkAllProcesses(); });
  const double pgrep = median_us([] {
    for (const char* name : kNames) {
      pid_t pid = spawn("/usr/bin/pgrep", {"pgrep", "-x", name});
      int status;
      waitpid(pid, &status, 0);
    }
  });

  std::printf("processes of the root: %zu\n", dravon::board::ProcReader().processes().value_or(std::vector<long>{}).size());
  std::printf("scan pass (every process's environment read to confine it to the root): median %.0f us\n", scan);
  std::printf("pgrep -x for the five names: median %.0f us\n", pgrep);
  std::printf("ratio scan / pgrep: %.2f\n", scan / pgrep);

  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::string rm = "rm -rf " + root;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
