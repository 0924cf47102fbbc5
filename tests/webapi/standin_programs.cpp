// Stand-in programs for the web tests.
#include "standin_programs.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "dravon/fileio.h"
#include "dravon/shell.h"
#include "process.h"

namespace dravon::test {

StandinPrograms::StandinPrograms(std::string folder, std::string record_file)
    : folder_(std::move(folder)), record_(std::move(record_file)) {
  make_dirs(folder_);
  ::chmod(folder_.c_str(), 0755);
}

void StandinPrograms::add(const std::string& name, const std::string& tail) {
  // One write per run, so that runs of several processes never mix; runs end with a NUL in the
  // record, as arguments may hold line feeds.
  std::string script = "#!/bin/sh\nrun=" + shell_quote(name) +
                       "\nfor a in \"$@\"; do run=\"$run <$a>\"; done\n"
                       "printf '%s\\000' \"$run\" >>" + shell_quote(record_) + "\n" + tail + "\n";
  write_file_atomic(folder_ + "/" + name, script, 0755);
}

std::string StandinPrograms::path_setting() const {
  const char* path = std::getenv("PATH");
  return "PATH=" + folder_ + ":" + (path ? path : "/usr/bin:/bin");
}

int StandinPrograms::run_shell(const std::string& line) const {
  return run({"env", path_setting(), "sh", "-c", line}).exit_code;
}

std::vector<std::string> StandinPrograms::runs() const {
  std::istringstream in(read_file(record_).value_or(""));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l, '\0');) out.push_back(l);
  return out;
}

std::vector<std::string> StandinPrograms::runs(size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> out = runs();
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = runs();
  }
  return out;
}

}  // namespace dravon::test
