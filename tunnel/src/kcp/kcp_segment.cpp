// KCP segment header layout.
#include "kcp_segment.h"

#include "base_packet.h"

namespace velmor {

void encode_segment_header(uint8_t* out, const KcpSegmentHeader& h) {
  store_le32(out, h.conv);
  out[4] = h.cmd;
  out[5] = h.frg;
  store_le16(out + 6, h.wnd);
  store_le32(out + 8, h.ts);
  store_le32(out + 12, h.sn);
  store_le32(out + 16, h.una);
  store_le32(out + 20, h.len);
}

bool decode_segment_header(const uint8_t* in, size_t size, KcpSegmentHeader* h) {
  if (size < IKCP_OVERHEAD) return false;
  h->conv = load_le32(in);
  h->cmd = in[4];
  h->frg = in[5];
  h->wnd = load_le16(in + 6);
  h->ts = load_le32(in + 8);
  h->sn = load_le32(in + 12);
  h->una = load_le32(in + 16);
  h->len = load_le32(in + 20);
  return true;
}

}  // namespace velmor
