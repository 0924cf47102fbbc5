// MD5 (RFC 1321) and the kit's millisecond clock arithmetic.
#include "md5_time.h"

#include <cstring>

#include "base_packet.h"
#include "dravon/clock.h"

namespace velmor {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5Init_V20(MD5Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Update_V20(MD5Context* ctx, const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t used = (ctx->count[0] >> 3) & 63;
  uint64_t bits = (uint64_t{ctx->count[1]} << 32 | ctx->count[0]) + (uint64_t{length} << 3);
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    size_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(ctx->buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used == 64) {
      MD5Transform(ctx->state, ctx->buffer);
      used = 0;
    }
  }
}

void MD5Final_V20(uint8_t digest[16], MD5Context* ctx) {
  uint8_t bits[8];
  store_le32(bits, ctx->count[0]);
  store_le32(bits + 4, ctx->count[1]);
  size_t used = (ctx->count[0] >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update_V20(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5Update_V20(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  std::memset(ctx, 0, sizeof *ctx);
}

void MD5(const void* data, size_t length, uint8_t digest[16]) {
  MD5Context ctx;
  MD5Init_V20(&ctx);
  MD5Update_V20(&ctx, data, length);
  MD5Final_V20(digest, &ctx);
}

int64_t TimeNanos() { return dravon::Clock::get().now().time_since_epoch().count(); }

uint64_t Time() { return static_cast<uint64_t>(TimeNanos()) / 1000000u; }

bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later) {
  if (earlier <= later) return earlier <= middle && middle <= later;
  return middle >= earlier || middle <= later;
}

int32_t TimeDiff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

int32_t TimeElapsed(uint32_t t) { return TimeDiff(static_cast<uint32_t>(Time()), t); }

int32_t TimeRemaining(uint32_t t) { return TimeDiff(t, static_cast<uint32_t>(Time())); }

int64_t TimeNtpMillis(int64_t nanosSince1970) { return nanosSince1970 / 1000000 + 2208988800000LL; }

}  // namespace velmor
