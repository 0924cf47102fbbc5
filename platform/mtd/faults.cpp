// Injected failures of the flash stand-in, read from the faults file on every call, so that a test
// can arm them for another process (the updater, the partition tool) and see them used up.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravon/unique_fd.h"
#include "standin.h"

namespace dravon::mtd::standin {
namespace {

// A held call goes on by itself after this long, so a forgotten rule cannot hang a test forever.
constexpr auto kHoldLimit = std::chrono::seconds(30);

const char* op_name(Op op) {
  switch (op) {
    case Op::info: return "info";
    case Op::erase: return "erase";
    case Op::lock: return "lock";
    case Op::unlock: return "unlock";
    case Op::read: return "read";
    case Op::write: return "write";
  }
  return "";
}

struct Rule {
  std::string device, action, op;
  bool has_at = false;
  uint64_t at = 0;
  long times = 1;  // < 0: always
  bool valid = false;
};

Rule parse_rule(const std::string& line) {
  Rule r;
  std::istringstream in(line);
  if (!(in >> r.device >> r.action >> r.op)) return r;
  std::string word;
  while (in >> word) {
    std::string value;
    if (word == "at" && in >> value) {
      r.has_at = true;
      r.at = std::strtoull(value.c_str(), nullptr, 0);
    } else if (word == "times" && in >> value) {
      r.times = value == "always" ? -1 : std::strtol(value.c_str(), nullptr, 0);
    } else {
      return r;
    }
  }
  r.valid = r.times != 0;
  return r;
}

bool matches(const Rule& r, const std::string& device, Op op, uint64_t start, uint64_t length) {
  if (!r.valid || r.device != device || r.op != op_name(op)) return false;
  return !r.has_at || (r.at >= start && r.at < start + length);
}

std::string format_rule(const Rule& r) {
  std::ostringstream out;
  out << r.device << ' ' << r.action << ' ' << r.op;
  if (r.has_at) out << " at 0x" << std::hex << r.at << std::dec;
  out << " times ";
  if (r.times < 0)
    out << "always";
  else
    out << r.times;
  return out.str();
}

bool holding(const std::string& device, Op op, uint64_t start, uint64_t length, std::string* rule_text) {
  auto text = read_file(faults_path());
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    Rule r = parse_rule(line);
    if (r.action == "hold" && matches(r, device, op, start, length)) {
      if (rule_text) *rule_text = line;
      return true;
    }
  }
  return false;
}

void wait_while_held(const std::string& device, Op op, uint64_t start, uint64_t length) {
  std::string rule;
  if (!holding(device, op, start, length, &rule)) return;
  write_file_atomic(held_path(), rule + "\n");
  auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
  while (holding(device, op, start, length, nullptr) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::unlink(held_path().c_str());
}

// Reads the whole file behind `fd` from its start.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

Fault check_fault(const std::string& device, Op op, uint64_t start, uint64_t length) {
  int saved = errno;
  UniqueFd fd(::open(faults_path().c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    errno = saved;
    return Fault::none;
  }
  fd.reset();
  wait_while_held(device, op, start, length);

  // Consume one firing under the file's lock, rewriting it in place.
  fd.reset(::open(faults_path().c_str(), O_RDWR | O_CLOEXEC));
  Fault fault = Fault::none;
  if (fd && ::flock(fd.get(), LOCK_EX) == 0) {
    std::istringstream in(read_all(fd.get()));
    std::string line, kept;
    bool changed = false;
    while (std::getline(in, line)) {
      Rule r = parse_rule(line);
      if (fault == Fault::none && (r.action == "fail" || r.action == "flip") && matches(r, device, op, start, length)) {
        fault = r.action == "fail" ? Fault::fail : Fault::flip;
        changed = true;
        if (r.times > 0 && --r.times == 0) continue;
        kept += format_rule(r) + "\n";
        continue;
      }
      kept += line + "\n";
    }
    if (changed && (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), kept.data(), kept.size(), 0) < 0))
      fault = Fault::none;
  }
  errno = saved;
  return fault;
}

}  // namespace dravon::mtd::standin
