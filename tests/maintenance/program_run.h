// Runs one of the gateway's programs to its end in a given folder, with its standard output and
// standard error caught apart (the test environment's variables are passed on).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dravon/fileio.h"
#include "temp_dir.h"

extern char** environ;

namespace maintenance_test {

struct ProgramResult {
  int status = -1;  // exit status, -1 when it did not exit normally in time
  std::string out;
  std::string err;
};

inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd = ".",
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  ProgramResult r;
  dravon::test::TempDir io("dravon-run");
  const std::string out = io / "out", err = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = dravon::read_file(out).value_or("");
  r.err = dravon::read_file(err).value_or("");
  return r;
}

}  // namespace maintenance_test
