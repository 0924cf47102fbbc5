// RFC 1071 checksums over byte ranges and packet-buffer chains. The inner loop adds 32-bit words
// read in memory order into a 64-bit accumulator and folds once at the end; this equals the sum of
// the 16-bit words because 2^16 is 1 modulo 0xFFFF.
#include "inet_chksum.h"

#include <cstring>

#include "def.h"

namespace velmor {

namespace {

uint16_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// The sum of the chain's buffers as one contiguous run, not complemented. After an odd-length
// buffer the following bytes sit in the other half of their words: the running sum is swapped,
// the next buffers are added in their own order, and a final swap puts it back.
uint16_t chain_sum(const pbuf* p, uint32_t extra) {
  uint32_t acc = extra;
  bool swapped = false;
  for (; p; p = p->next) {
    acc = fold(uint64_t{acc} + lwip_standard_chksum(p->payload, p->len));
    if (p->len & 1) {
      swapped = !swapped;
      acc = swap_bytes(static_cast<uint16_t>(acc));
    }
  }
  if (swapped) acc = swap_bytes(static_cast<uint16_t>(acc));
  return static_cast<uint16_t>(acc);
}

}  // namespace

uint16_t lwip_standard_chksum(const void* data, int len) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  // Unaligned 32-bit reads (memcpy) keep the word order of the range whatever its start address.
  for (; len >= 16; len -= 16, p += 16) {
    uint32_t w[4];
    std::memcpy(w, p, sizeof w);
    sum += uint64_t{w[0]} + w[1] + w[2] + w[3];
  }
  for (; len >= 4; len -= 4, p += 4) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    sum += w;
  }
  if (len >= 2) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    sum += w;
    p += 2;
    len -= 2;
  }
  if (len == 1) {
    const uint8_t last[2] = {*p, 0};
    uint16_t w;
    std::memcpy(&w, last, sizeof w);
    sum += w;
  }
  return fold(sum);
}

uint16_t inet_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len) {
  // The pseudo-header words go in network order, the order of the memory-order sum.
  const uint32_t pseudo = uint32_t{lwip_htons(proto)} + lwip_htons(proto_len);
  return static_cast<uint16_t>(~chain_sum(p, pseudo));
}

uint16_t ip_chksum_pseudo(const pbuf* p, uint32_t proto, uint32_t proto_len) {
  return inet_chksum_pseudo(p, static_cast<uint8_t>(proto), static_cast<uint16_t>(proto_len));
}

uint16_t chksum_block(const void* data, int len) { return static_cast<uint16_t>(~lwip_standard_chksum(data, len)); }

uint16_t chksum_chain(const pbuf* p) { return static_cast<uint16_t>(~chain_sum(p, 0)); }

}  // namespace velmor
