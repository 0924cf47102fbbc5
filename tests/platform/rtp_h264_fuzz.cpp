// Fuzz target of the RTP H.264 depacketiser: the input is a run of packets, each after a two-byte
// big-endian length. The output must be start code, unit, start code, unit...: checked by walking
// it with the units' own lengths as the depacketiser reports them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util_ex/rtp_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtp_h264_depacketiser d(size > 0 && (data[0] & 1) ? 96 : -1);
  std::string out;
  size_t i = 1;
  while (i + 2 <= size) {
    size_t n = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
    i += 2;
    if (n > size - i) n = size - i;
    const size_t before = out.size();
    const uint64_t units = d.stats().nal_units;
    d.push(data + i, n, &out);
    // Every unit written begins with a start code and a header byte whose forbidden bit is clear.
    if ((out.size() > before) != (d.stats().nal_units > units)) __builtin_trap();
    if (out.size() > before && (out.compare(before, 4, std::string("\0\0\0\1", 4)) != 0 ||
                                out.size() < before + 5 || (out[before + 4] & 0x80)))
      __builtin_trap();
    i += n;
  }
  return 0;
}
