// The KCP segment header on the wire: 24 bytes, every field little-endian, the segment's data
// right behind it. Several segments share one datagram; this is the one place that reads and
// writes the layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

constexpr size_t IKCP_OVERHEAD = 24;

// Segment commands.
constexpr uint8_t IKCP_CMD_PUSH = 81;  // data
constexpr uint8_t IKCP_CMD_ACK = 82;   // acknowledges one pushed segment
constexpr uint8_t IKCP_CMD_WASK = 83;  // asks the peer for its window
constexpr uint8_t IKCP_CMD_WINS = 84;  // tells the peer our window

struct KcpSegmentHeader {
  uint32_t conv = 0;  // conversation
  uint8_t cmd = 0;
  uint8_t frg = 0;    // fragments of the message still to come after this one
  uint16_t wnd = 0;   // free slots in the sender's receive window
  uint32_t ts = 0;    // sending time; an ack echoes the acknowledged segment's
  uint32_t sn = 0;    // sequence number
  uint32_t una = 0;   // first sequence number the sender has not received
  uint32_t len = 0;   // data bytes after the header
};

// Writes the 24 header bytes at `out`.
void encode_segment_header(uint8_t* out, const KcpSegmentHeader& h);
// Reads a header from the first 24 of `size` bytes; false when fewer are there.
bool decode_segment_header(const uint8_t* in, size_t size, KcpSegmentHeader* h);

}  // namespace velmor
