// /proc look-ups of the web module.
#include "procfs.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dravon/paths.h"
#include "dravonlog.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The first word of a command line as read from its file: up to a space or the first NUL.
std::string first_word(const std::string& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "re"));
  if (!f) return {};
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f.get());
  buf[n] = '\0';
  std::string line(buf, std::strlen(buf));
  return line.substr(0, line.find(' '));
}

}  // namespace

pid_t proc_find(const char* name) {
  std::string proc = root_path("/proc");
  std::unique_ptr<DIR, DirClose> dir(opendir(proc.c_str()));
  if (!dir) {
    std::perror("can't open /proc");
    return -1;
  }
  while (struct dirent* e = readdir(dir.get())) {
    if (!all_digits(e->d_name)) continue;
    std::string word = first_word(proc + "/" + e->d_name + "/cmdline");
    if (!word.empty() && word == name) return static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
  }
  return -1;
}

long getVmSize(pid_t pid) {
  std::string path = root_path("/proc/" + std::to_string(pid) + "/status");
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "re"));
  if (!f) {
    DRAVON_LOG(6, kTag, "fopen %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  char line[128];
  while (std::fgets(line, sizeof line, f.get()))
    if (std::strncmp(line, "VmSize:", 7) == 0) return parseLine(line);
  return -1;
}

long parseLine(const char* line) {
  while (*line && (*line < '0' || *line > '9')) ++line;
  return std::strtol(line, nullptr, 10);
}

}  // namespace dravon::webapi
