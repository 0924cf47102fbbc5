// The MD5 digest that turns the agreed value into the tunnel key, and millisecond clock helpers
// with wrap-aware comparisons of 32-bit counts. The clock is the process's dravon::Clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits hashed, low word first
  uint8_t buffer[64];
};

void MD5Init_V20(MD5Context* ctx);
void MD5Update_V20(MD5Context* ctx, const void* data, size_t length);
// Writes the digest and clears the whole context.
void MD5Final_V20(uint8_t digest[16], MD5Context* ctx);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void MD5(const void* data, size_t length, uint8_t digest[16]);

int64_t TimeNanos();
uint64_t Time();
bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later);
int32_t TimeDiff(uint32_t later, uint32_t earlier);
int32_t TimeElapsed(uint32_t t);
int32_t TimeRemaining(uint32_t t);
int64_t TimeNtpMillis(int64_t nanosSince1970);

}  // namespace velmor
