// A child process of a test: started from an argument vector, stopped and reaped when the object
// goes away, so a failing test leaves nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dravon::test {

class Process {
 public:
  // Starts argv[0] (searched in PATH when it has no slash) with the test's environment plus
  // `extra_env` ("NAME=value"). stdout_path, when given, receives the child's standard output.
  static Process start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                       const std::string& stdout_path = "");

  Process() = default;
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  ~Process();

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `sig`.
  void signal(int sig);
  // Waits up to `timeout` for the exit; the raw wait status, or nothing if still running.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // SIGTERM, then SIGKILL if it does not end within `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end and returns its exit code and standard output (bounded by `timeout`).
struct RunResult {
  int exit_code = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program of the build tree as another user can start it. The build tree may lie where only its
// owner enters (a clone in root's home, mode 0700): then the program, and the build's log library
// that it may load, are copied once per test process into a folder that every user enters, removed
// when the process ends. `env` ("LD_LIBRARY_PATH=...") goes with the copy.
struct OthersProgram {
  std::string path;
  std::vector<std::string> env;
};
OthersProgram program_for_others(const std::string& program);

// Polls `done` every `period` until it returns true or `timeout` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                std::chrono::milliseconds period = std::chrono::milliseconds(10));

}  // namespace dravon::test

#include <thread>

template <class F>
bool dravon::test::eventually(F done, std::chrono::milliseconds timeout, std::chrono::milliseconds period) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}
