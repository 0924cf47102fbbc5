// Stand-ins for the board's programs, first on PATH: small shell scripts in a folder of the test
// root that record each run (name and arguments) in one file, so that a test sees which programs a
// command line started and with exactly which arguments.
#pragma once

#include <string>
#include <vector>

namespace dravon::test {

class StandinPrograms {
 public:
  // The scripts go to `folder` (made readable for every user); the record to `record_file`, which
  // must be writable by whoever runs them.
  StandinPrograms(std::string folder, std::string record_file);

  // A program that records "<name> <arg1> <arg2> ...", each argument in angle brackets, then runs
  // `tail` (shell text; "$@" are its arguments, "$0" the script) and exits with its status.
  void add(const std::string& name, const std::string& tail = "");
  // "PATH=<folder>:<the test's PATH>", for a server's environment.
  std::string path_setting() const;
  // Runs `line` with `sh -c`, the stand-ins first on PATH; its exit code.
  int run_shell(const std::string& line) const;
  // The runs recorded so far, in order.
  std::vector<std::string> runs() const;
  // The runs once `count` are recorded (lines ending in "&" record after their shell has ended), or
  // what is recorded after five seconds.
  std::vector<std::string> runs(size_t count) const;

 private:
  std::string folder_;
  std::string record_;
};

}  // namespace dravon::test
