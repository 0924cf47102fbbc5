// Reads of the process table, confined to the processes of this root.
#include "proc_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"

namespace dravon::board {
namespace {

// What fgets with a 512-byte buffer gives: at most 511 bytes, up to and with the first newline.
constexpr size_t kLineMax = 511;
// The kernel keeps a process name (comm) of at most 15 characters.
constexpr size_t kCommMax = 15;

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Up to `limit` bytes of a file.
std::optional<std::string> read_upto(const std::string& path, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ProcReader::ProcReader(std::string folder) : folder_(std::move(folder)) {}

std::optional<std::vector<long>> ProcReader::processes() const {
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder_.c_str()));
  if (!dir) return std::nullopt;
  std::vector<long> out;
  while (dirent* e = ::readdir(dir.get())) {
    if (!all_digits(e->d_name)) continue;
    long pid = std::strtol(e->d_name, nullptr, 10);
    if (in_this_root(pid)) out.push_back(pid);
  }
  return out;
}

std::optional<std::string> ProcReader::first_line(long pid, const std::string& file) const {
  auto text = read_upto(folder_ + "/" + std::to_string(pid) + "/" + file, kLineMax);
  if (!text) return std::nullopt;
  size_t nl = text->find('\n');
  if (nl != std::string::npos) text->resize(nl + 1);
  return text;
}

std::optional<std::string> ProcReader::program(long pid) const {
  auto line = first_line(pid, "cmdline");
  if (!line) return std::nullopt;
  return std::string(line->c_str());
}

std::optional<std::string> ProcReader::read(const std::string& relative) const {
  return read_upto(folder_ + "/" + relative, size_t{1} << 20);
}

std::optional<ProcReader::Uids> ProcReader::uids(long pid) const {
  auto status = read(std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const size_t at = status->find("\nUid:");
  unsigned long real = 0, effective = 0;
  if (at == std::string::npos || std::sscanf(status->c_str() + at + 5, "%lu %lu", &real, &effective) != 2)
    return std::nullopt;
  return Uids{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
}

bool ProcReader::in_this_root(long pid) const {
  const std::string root = root_prefix();
  if (root.empty()) return true;
  auto env = read(std::to_string(pid) + "/environ");
  if (!env) return false;
  static const std::string kKey = "DRAVON_ROOT=";
  for (size_t at = 0; at < env->size();) {
    size_t end = env->find('\0', at);
    if (end == std::string::npos) end = env->size();
    if (env->compare(at, kKey.size(), kKey) == 0)
      return without_trailing_slashes(env->substr(at + kKey.size(), end - at - kKey.size())) == root;
    at = end + 1;
  }
  return false;
}

int signal_named(const ProcReader& procs, const std::string& name, int sig) {
  auto pids = procs.processes();
  if (!pids || name.empty()) return 0;
  int count = 0;
  for (long pid : *pids) {
    if (pid == ::getpid()) continue;
    std::string word = procs.program(pid).value_or("");
    bool named = !word.empty() && word.substr(word.rfind('/') + 1) == name;
    if (!named) {
      std::string stat = procs.read(std::to_string(pid) + "/stat").value_or("");
      size_t open = stat.find('('), close = stat.rfind(')');
      named = open != std::string::npos && close != std::string::npos && close > open &&
              stat.substr(open + 1, close - open - 1) == name.substr(0, kCommMax);
    }
    if (named && ::kill(static_cast<pid_t>(pid), sig) == 0) ++count;
  }
  return count;
}

}  // namespace dravon::board
