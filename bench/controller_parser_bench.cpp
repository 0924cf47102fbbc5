// Bytes per second through the controller's receive parser on a mixed stream: reports split across
// reads, ACKs, auxiliary-controller replies and garbage, with the log device of a temporary root.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_root.h"
#include "model/events.h"
#include "model/records.h"

namespace {
std::vector<uint8_t> Frame(uint8_t type, uint8_t func, std::vector<uint8_t> p) {
  std::vector<uint8_t> f = {0x01, static_cast<uint8_t>(p.size() + 3), type, func};
  f.reserve(p.size() + 5);
  f.insert(f.end(), p.begin(), p.end());
  uint8_t c = 0xFF;
  for (size_t i = 1; i < f.size(); ++i) c ^= f[i];
  f.push_back(c);
  return f;
}
std::vector<uint8_t> M0(uint8_t cmd, uint8_t v) {
  std::vector<uint8_t> f = {0x55, 0x03, cmd, v};
  uint8_t c = 0xFF ^ 0x03 ^ cmd ^ v;
  f.push_back(c == 0x01 ? 0x00 : c);
  return f;
}
}  // namespace

int main() {
  const std::string root = MakeBenchRoot();
  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  RFDongle* m = GetDongleByIDX(0);

  std::mt19937 rng(7);
  std::vector<uint8_t> stream;
  while (stream.size() < 4 * 1024 * 1024) {
    switch (rng() % 5) {
      case 0: { auto f = Frame(0, 0x04, {0, 2, 3, 0x25, 0x03, static_cast<uint8_t>(rng())}); stream.insert(stream.end(), f.begin(), f.end()); break; }
      case 1: { auto f = Frame(0, 0x04, {0, 4, 6, 0x31, 0x05, 1, 0x22, 0, 0xD7}); stream.insert(stream.end(), f.begin(), f.end()); break; }
      case 2: stream.push_back(0x06); break;
      case 3: { auto f = M0(0x15, static_cast<uint8_t>(rng() & 0x7E)); stream.insert(stream.end(), f.begin(), f.end()); break; }
      default: for (int i = 0; i < 3; ++i) stream.push_back(static_cast<uint8_t>(0x30 + rng() % 0x40)); break;
    }
  }
  // Reads of 1 to 128 bytes, as the serial thread gets them; unconsumed bytes stay in front.
  std::vector<size_t> reads;
  for (size_t off = 0; off < stream.size();) {
    const size_t n = std::min<size_t>(1 + rng() % 128, stream.size() - off);
    reads.push_back(n);
    off += n;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> pending;
  size_t off = 0;
  for (size_t n : reads) {
    pending.insert(pending.end(), stream.begin() + off, stream.begin() + off + n);
    off += n;
    const size_t used = PacketParserZwave(pending.data(), pending.size(), m);
    pending.erase(pending.begin(), pending.begin() + used);
    std::lock_guard<std::mutex> g(m->receivedListLock);
    m->receivedList.clear();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("parser: %zu bytes in %.3f s: %.0f bytes/s (%.2f MB/s), %zu reads\n", stream.size(), s,
         stream.size() / s, stream.size() / s / 1e6, reads.size());
  std::string cmd = "rm -rf " + root;
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
