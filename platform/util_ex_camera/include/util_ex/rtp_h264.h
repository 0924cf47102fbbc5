// H.264 out of RTP (RFC 6184, packetisation modes 0 and 1): single NAL unit packets, STAP-A and
// FU-A become an Annex-B elementary stream (each NAL unit after a 00 00 00 01 start code). Other
// packet types (STAP-B, MTAP, FU-B, reserved) are skipped. A fragmented unit that lost a packet, or
// that grows past kRtpMaxNalBytes, is dropped whole: no damaged unit reaches the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kRtpMaxNalBytes = 4u << 20;

struct rtp_h264_stats {
  uint64_t packets = 0;     // RTP packets taken
  uint64_t refused = 0;     // not RTP version 2, too short, bad padding or extension, other payload type
  uint64_t nal_units = 0;   // units written
  uint64_t dropped = 0;     // units dropped (lost fragment, malformed aggregate, too large)
};

class rtp_h264_depacketiser {
 public:
  // `payload_type` < 0: any payload type is taken.
  explicit rtp_h264_depacketiser(int payload_type = -1) : payload_type_(payload_type) {}

  // Takes one RTP packet and appends the units it completes to `out`.
  void push(const uint8_t* packet, size_t len, std::string* out);
  // Appends one NAL unit (start code and bytes) to `out`, as parameter sets from the SDP are.
  void put_nal(const uint8_t* nal, size_t len, std::string* out);
  const rtp_h264_stats& stats() const { return stats_; }

 private:
  void payload(const uint8_t* p, size_t len, uint16_t seq, std::string* out);
  int payload_type_;
  bool have_seq_ = false;
  uint16_t last_seq_ = 0;
  bool in_fu_ = false;
  std::string fu_;
  rtp_h264_stats stats_;
};
