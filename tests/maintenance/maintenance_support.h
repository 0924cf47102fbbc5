// Helpers of the maintenance tests: legacy image headers built byte by byte, the flash stand-in's
// bytes, and the log lines a test produced.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravonlog.h"

namespace maintenance_test {

inline void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline uint32_t crc32_of(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A kernel image: a 64-byte legacy header (magic, header CRC, data size, data CRC, MIPS Linux
// kernel, name "test") and the payload.
inline std::string uimage(uint32_t magic, const std::string& payload) {
  std::string h(64, '\0');
  put_be32(h, 0, magic);
  put_be32(h, 12, static_cast<uint32_t>(payload.size()));
  put_be32(h, 16, 0x80000000);
  put_be32(h, 20, 0x80000000);
  put_be32(h, 24, crc32_of(payload));
  h[28] = 5;  // Linux
  h[29] = 5;  // MIPS
  h[30] = 2;  // kernel
  h.replace(32, 4, "test");
  put_be32(h, 4, crc32_of(h));
  return h + payload;
}

// `n` bytes of a fixed pseudo-random pattern (no run of 0xFF, so an unwritten byte shows).
inline std::string pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>((seed >> 16) % 255);
  }
  return s;
}

// `n` bytes of partition `index` from `offset`, read straight from its file.
inline std::string flash_bytes(int index, size_t offset, size_t n) {
  auto all = dravon::read_file(dravon::mtd::partition_path(index));
  if (!all || offset >= all->size()) return "";
  return all->substr(offset, n);
}

struct LogLine {
  int level;
  std::string func;
  std::string msg;
};

// The log lines written by this process since the watch began (the log device keeps the last 2048).
class LogWatch {
 public:
  LogWatch() : mark_("watch " + std::to_string(reinterpret_cast<uintptr_t>(this)) + " " + std::to_string(++count_)) {
    dravon_log_write(2, "LogWatch", 0, "test", "%s", mark_.c_str());
  }

  std::vector<LogLine> lines() const {
    std::vector<LogLine> out;
    int reads = setLastLogNum(2048);
    for (int i = 0; i < reads; ++i) {
      DravonLog* r = dravon_log_driver_read();
      if (!r) break;
      if (r->msg && mark_ == r->msg) {
        out.clear();
      } else {
        out.push_back({r->level, r->funcName ? r->funcName : "", r->msg ? r->msg : ""});
      }
      freeDravonLog(r);
    }
    return out;
  }

  // Messages at `level` (any level when -1) that start with `prefix`, in order.
  std::vector<std::string> messages(const std::string& prefix = "", int level = -1) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if ((level < 0 || l.level == level) && l.msg.compare(0, prefix.size(), prefix) == 0) out.push_back(l.msg);
    return out;
  }

  size_t count(const std::string& msg) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.msg == msg;
    return n;
  }

 private:
  static inline int count_ = 0;
  std::string mark_;
};

}  // namespace maintenance_test
