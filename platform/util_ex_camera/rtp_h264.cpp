// The RTP H.264 depacketiser (rtp_h264.h).
#include "util_ex/rtp_h264.h"

namespace {
constexpr char kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
}  // namespace

void rtp_h264_depacketiser::put_nal(const uint8_t* nal, size_t len, std::string* out) {
  // A unit needs its header byte, and its forbidden bit clear.
  if (len == 0 || (nal[0] & 0x80) != 0) {
    ++stats_.dropped;
    return;
  }
  out->append(kStartCode, sizeof kStartCode);
  out->append(reinterpret_cast<const char*>(nal), len);
  ++stats_.nal_units;
}

void rtp_h264_depacketiser::push(const uint8_t* p, size_t len, std::string* out) {
  // Fixed header (12 bytes), CSRCs, the extension, padding.
  if (len < 12 || (p[0] >> 6) != 2) {
    ++stats_.refused;
    return;
  }
  const int pt = p[1] & 0x7F;
  if (payload_type_ >= 0 && pt != payload_type_) {
    ++stats_.refused;
    return;
  }
  size_t head = 12 + 4u * (p[0] & 0x0F);
  if (head > len) {
    ++stats_.refused;
    return;
  }
  if (p[0] & 0x10) {
    if (head + 4 > len) {
      ++stats_.refused;
      return;
    }
    head += 4 + 4u * ((static_cast<size_t>(p[head + 2]) << 8) | p[head + 3]);
    if (head > len) {
      ++stats_.refused;
      return;
    }
  }
  size_t end = len;
  if (p[0] & 0x20) {
    const size_t pad = p[len - 1];
    if (pad == 0 || pad > end - head) {
      ++stats_.refused;
      return;
    }
    end -= pad;
  }
  ++stats_.packets;
  const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
  payload(p + head, end - head, seq, out);
}

void rtp_h264_depacketiser::payload(const uint8_t* p, size_t len, uint16_t seq, std::string* out) {
  const bool contiguous = have_seq_ && static_cast<uint16_t>(last_seq_ + 1) == seq;
  have_seq_ = true;
  last_seq_ = seq;
  // Any packet but the next fragment ends a unit in progress: it lost its tail.
  const uint8_t type = len ? (p[0] & 0x1F) : 0;
  if (in_fu_ && (type != kFuA || !contiguous || (len >= 2 && (p[1] & 0x80)))) {
    in_fu_ = false;
    fu_.clear();
    ++stats_.dropped;
  }
  if (len == 0) return;
  if (type >= 1 && type <= 23) {
    put_nal(p, len, out);
  } else if (type == kStapA) {
    // Sizes and units after the header byte; a size that overruns the packet ends it.
    size_t i = 1;
    while (i + 2 <= len) {
      const size_t n = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
      i += 2;
      if (n == 0 || n > len - i) {
        ++stats_.dropped;
        return;
      }
      put_nal(p + i, n, out);
      i += n;
    }
    if (i != len) ++stats_.dropped;
  } else if (type == kFuA) {
    if (len < 2) {
      ++stats_.dropped;
      return;
    }
    const bool start = p[1] & 0x80;
    const bool end = p[1] & 0x40;
    if (start) {
      if (end) {  // start and end in one fragment: not allowed
        ++stats_.dropped;
        return;
      }
      fu_.assign(1, static_cast<char>((p[0] & 0xE0) | (p[1] & 0x1F)));
      in_fu_ = true;
    } else if (!in_fu_) {
      return;  // the rest of a unit whose start was lost (already counted, or before the first packet)
    }
    if (fu_.size() + (len - 2) > kRtpMaxNalBytes) {
      in_fu_ = false;
      fu_.clear();
      ++stats_.dropped;
      return;
    }
    fu_.append(reinterpret_cast<const char*>(p + 2), len - 2);
    if (end) {
      put_nal(reinterpret_cast<const uint8_t*>(fu_.data()), fu_.size(), out);
      in_fu_ = false;
      fu_.clear();
    }
  }
}
