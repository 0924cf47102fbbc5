// The hash of "network.cgi" keywords and the size of their table: 2n + 1 buckets for the n
// keywords of the full list.
#pragma once

#include <cstdint>

namespace dravon::webapi {

constexpr uint32_t kKeywordCount = 152;
constexpr uint32_t kBucketCount = 2 * kKeywordCount + 1;

// h = h * 37 + byte, each byte taken as a signed 8-bit value, wrapping at 32 bits.
constexpr uint32_t hashFunc(const char* name) {
  uint32_t h = 0;
  for (; *name; ++name) h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*name)));
  return h;
}

}  // namespace dravon::webapi
