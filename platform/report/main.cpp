// Stand-in for the board's crash-log uploader: "report -f FILE -m MODEL". It uploads nothing; it
// appends its arguments as one line to <root>/var/log/report.log and ends with status 0 when FILE
// can be read, 1 otherwise.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dravon/fileio.h"
#include "dravon/paths.h"

int main(int argc, char** argv) {
  std::string line, file;
  for (int i = 1; i < argc; ++i) {
    line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (std::string(argv[i]) == "-f" && i + 1 < argc) file = argv[i + 1];
  }
  line += "\n";
  const std::string log = dravon::root_path("/var/log/report.log");
  dravon::make_dirs(log.substr(0, log.rfind('/')));
  if (!dravon::append_log_file(log, line)) {
    std::fprintf(stderr, "report: %s: %s\n", log.c_str(), std::strerror(errno));
    return 1;
  }
  return !file.empty() && ::access(file.c_str(), R_OK) == 0 ? 0 : 1;
}
