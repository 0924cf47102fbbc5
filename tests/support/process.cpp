// Child processes for tests.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "dravon/fileio.h"

extern char** environ;

namespace dravon::test {

Process Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                       const std::string& stdout_path) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extra_env)
      if (x.substr(0, x.find('=') + 1) == entry.substr(0, entry.find('=') + 1)) overridden = true;
    if (!overridden) env_store.push_back(entry);
  }
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, args;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Process p;
  int rc = posix_spawnp(&p.pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return p;
}

Process::Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
  }
  return *this;
}

Process::~Process() { stop(); }

bool Process::running() { return pid_ > 0 && !status_ && !wait(std::chrono::milliseconds(0)); }

void Process::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_ || r < 0) {
      status_ = r == pid_ ? st : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  signal(SIGTERM);
  if (!wait(grace)) {
    signal(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  char path[] = "/tmp/dravon-run-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) ::close(fd);
  RunResult result;
  {
    Process p = Process::start(argv, {}, path);
    auto st = p.wait(timeout);
    if (!st) p.stop();
    if (st && WIFEXITED(*st)) result.exit_code = WEXITSTATUS(*st);
  }
  result.out = read_file(path).value_or("");
  ::unlink(path);
  return result;
}

namespace {

// True when every folder above `path` lets other users pass and the file lets them run it.
bool others_reach(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// The folder of copies, made on first use and removed with the test process.
struct CopiesFolder {
  std::string path;
  ~CopiesFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

OthersProgram program_for_others(const std::string& program) {
  namespace fs = std::filesystem;
  const fs::path original = fs::absolute(program);
  if (others_reach(original)) return {program, {}};
  static std::mutex lock;
  static CopiesFolder folder;
  std::lock_guard<std::mutex> hold(lock);
  if (folder.path.empty()) {
    std::string pattern = fs::temp_directory_path() / "dravon-programs-XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
      throw std::runtime_error("cannot make a folder for programs of other users");
    folder.path = pattern;
    // The build's log library under its run-time name, as the programs ask for it.
    fs::copy_file(DRAVON_LOG_LIBRARY, fs::path(folder.path) / DRAVON_LOG_LIBRARY_SONAME,
                  fs::copy_options::overwrite_existing);
  }
  // Copied once: a copy that runs cannot be written again.
  const fs::path copy = fs::path(folder.path) / original.filename();
  if (fs::copy_file(original, copy, fs::copy_options::skip_existing))
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return {copy.string(), {"LD_LIBRARY_PATH=" + folder.path}};
}

}  // namespace dravon::test
