// Network namespaces a test makes are named <prefix><pid> or <prefix><pid>-...; a test process
// killed before its destructors ran (a time-out, a crash) leaves them behind. The sweep removes
// those whose process is gone, before a test makes new ones.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "process.h"

namespace dravon::test {

inline void sweep_stale_netns(const std::string& prefix) {
  const auto list = run({"ip", "netns", "list"});
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string pid = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    if (::stat(("/proc/" + pid).c_str(), &st) == 0) continue;
    run({"ip", "netns", "del", name});
  }
}

}  // namespace dravon::test
