// Shared ground of the reduced TCP and its packet buffers: byte order, the heap they allocate from,
// and the consistency checks that end the process on a programming error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

// Network order is big-endian; these convert between it and the host's order.
constexpr uint16_t lwip_htons(uint16_t x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint16_t>((x << 8) | (x >> 8));
#else
  return x;
#endif
}
constexpr uint16_t lwip_ntohs(uint16_t x) { return lwip_htons(x); }
constexpr uint32_t lwip_htonl(uint32_t x) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return (x << 24) | ((x & 0xff00u) << 8) | ((x >> 8) & 0xff00u) | (x >> 24);
#else
  return x;
#endif
}
constexpr uint32_t lwip_ntohl(uint32_t x) { return lwip_htonl(x); }

// Big-endian fields at a byte position, whatever the host's order or the alignment.
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Every packet buffer and segment record comes from the heap through these two. A test or a
// benchmark may put a failing or counting function in malloc's place (null puts malloc back); the
// blocks are always released with free. The previous function is returned.
using lwtcp_malloc_fn = void* (*)(size_t size);
lwtcp_malloc_fn lwtcp_set_malloc(lwtcp_malloc_fn fn);
void* lwtcp_malloc(size_t size);
void lwtcp_free(void* block);

// A failed consistency check: prints "Assertion "<text>" failed at line <line> in <source>" on
// standard output, flushes every stream and aborts. Only programming errors get here; what a peer
// sends is checked and dropped before.
[[noreturn]] void lwtcp_check_failed(const char* text, int line, const char* source);

}  // namespace velmor

// A consistency check. Each source file that checks defines `lwtcp_source`, the path under which a
// failed check names it.
#define LWTCP_CHECK(text, condition)                                             \
  do {                                                                           \
    if (!(condition)) ::velmor::lwtcp_check_failed(text, __LINE__, lwtcp_source); \
  } while (0)
