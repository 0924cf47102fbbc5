// The Internet checksum (RFC 1071) of the reduced TCP's segments. Sums are taken as 16-bit words in
// memory order, so a value returned here lies in memory as its bytes go on the wire: store it with
// lwip_ntohs into a big-endian field, or compare lwip_ntohs of it with a wire value.
#pragma once

#include <cstdint>

#include "pbuf.h"

namespace velmor {

// The folded, not complemented, sum of `len` bytes; a trailing odd byte counts as the first byte
// of a zero-padded word. Any start address gives the same result.
uint16_t lwip_standard_chksum(const void* data, int len);
// The complemented checksum of the chain's bytes taken as one run, with the pseudo-header words
// (0, proto) and proto_len added: the segment checksum with both addresses 0.0.0.0.
uint16_t inet_chksum_pseudo(const pbuf* p, uint8_t proto, uint16_t proto_len);
// The same with the protocol cut to 8 bits and the length to 16.
uint16_t ip_chksum_pseudo(const pbuf* p, uint32_t proto, uint32_t proto_len);
// Complemented checksums of a byte range and of a chain, without pseudo-header (0xFFFF for null).
uint16_t chksum_block(const void* data, int len);
uint16_t chksum_chain(const pbuf* p);

}  // namespace velmor
