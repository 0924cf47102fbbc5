// Process and kernel actions: on the board killall by argument vector and the other fixed lines
// through the board's shell; argument vectors under a root prefix.
#include "processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board_record.h"
#include "dravon/shell.h"
#include "dravon/unique_fd.h"
#include "proc_reader.h"

extern char** environ;

namespace dravon::board {
namespace {

std::mutex programs_dir_mutex;
std::string programs_dir;  // guarded by programs_dir_mutex

// The executable for argv[0]: a path as given, else the programs folder's, else PATH's; "" when
// none is executable.
std::string resolve(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  {
    std::lock_guard<std::mutex> lock(programs_dir_mutex);
    if (!programs_dir.empty()) {
      std::string candidate = programs_dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// In a new child: default signal mask, then the program. An exec failure goes back through `err`.
[[noreturn]] void exec_child(const char* path, char* const* argv, int err) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  int e = errno;
  (void)!::write(err, &e, sizeof e);
  _exit(127);
}

// Runs `path` with `args`; see start_program.
int launch(const std::string& path, const std::vector<std::string>& args, Wait wait) {
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  UniqueFd err_read(fds[0]), err_write(fds[1]);

  pid_t child = fork_plain();
  if (child < 0) return -1;
  if (child == 0) {
    if (wait == Wait::for_exit) exec_child(path.c_str(), argv.data(), err_write.get());
    // Detached: the program runs in a grandchild, which init adopts once this child ends.
    setsid();
    pid_t grandchild = fork_plain();
    if (grandchild == 0) exec_child(path.c_str(), argv.data(), err_write.get());
    _exit(grandchild < 0 ? 1 : 0);
  }
  err_write.reset();
  int exec_errno = 0;
  ssize_t n;
  while ((n = ::read(err_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    errno = exec_errno;
    return -1;
  }
  if (wait == Wait::detached) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fixed command line through the board's shell, waited for; its exit status or -1.
int run_shell(const std::string& line) { return launch("/bin/sh", {"sh", "-c", line}, Wait::for_exit); }

std::string joined(const std::vector<std::string>& words, const std::vector<size_t>& masked) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    bool secret = false;
    for (size_t m : masked) secret = secret || m == i;
    out += (i ? " " : "") + (secret ? std::string("***") : words[i]);
  }
  return out;
}

}  // namespace

pid_t fork_plain() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  return _Fork();
#else
  return fork();
#endif
}

void set_programs_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(programs_dir_mutex);
  programs_dir = dir;
}

void killall(const std::string& name, int sig) {
  std::vector<std::string> argv = {"killall"};
  if (sig != SIGTERM) {
    const char* abbrev = sigabbrev_np(sig);
    argv.push_back("-SIG" + std::string(abbrev ? abbrev : std::to_string(sig)));
  }
  argv.push_back(name);
  if (on_board()) {
    const std::string path = resolve(argv[0]);
    if (!path.empty()) launch(path, argv, Wait::for_exit);
    return;
  }
  record(joined(argv, {}));
  signal_named(ProcReader(), name, sig);
}

void start_line(const std::string& line) {
  if (on_board()) {
    run_shell(line);
    return;
  }
  record(line);
  auto cmd = split_simple_command(line);
  if (!cmd) return;
  std::string path = resolve(cmd->argv[0]);
  if (!path.empty()) launch(path, cmd->argv, cmd->background ? Wait::detached : Wait::for_exit);
}

int start_program(const std::vector<std::string>& argv, Wait wait, const std::vector<size_t>& masked) {
  if (argv.empty()) return -1;
  if (!on_board()) record(joined(argv, masked));
  std::string path = resolve(argv[0]);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  return launch(path, argv, wait);
}

void rmmod(const std::string& module) {
  const std::string line = "rmmod -f " + module;
  if (on_board())
    run_shell(line);
  else
    record(line);
}

void drop_caches() {
  const std::string line = "echo 1 > /proc/sys/vm/drop_caches";
  if (on_board())
    run_shell(line);
  else
    record(line);
}

}  // namespace dravon::board
