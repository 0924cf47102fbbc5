// KCP control object: cutting messages into segments, the send and receive windows,
// acknowledgements, the round-trip estimate, time-out and fast resends, and zero-window probing.
// Sequence numbers and times are 32-bit and wrap; they are compared by signed difference.
#include "ikcp.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace velmor {
namespace {

constexpr uint32_t IKCP_ASK_SEND = 1;  // a window ask goes out at the next flush
constexpr uint32_t IKCP_ASK_TELL = 2;  // a window tell goes out at the next flush
constexpr uint32_t IKCP_RTO_MIN = 100;
constexpr uint32_t IKCP_RTO_MIN_NODELAY = 30;

// Signed distance from b to a.
inline int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

uint16_t free_window(const ikcpcb* k) {
  const size_t queued = k->rcv_queue.size();
  if (queued >= k->rcv_wnd) return 0;
  return static_cast<uint16_t>(std::min<size_t>(k->rcv_wnd - queued, 0xFFFF));
}

void send_buffer(ikcpcb* k) {
  if (k->buffer.empty()) return;
  if (k->output) k->output(reinterpret_cast<const char*>(k->buffer.data()), static_cast<int>(k->buffer.size()), k, k->user);
  k->buffer.clear();
}

// Adds one segment to the datagram being built; the datagram goes out first when the segment
// would take it past the MTU.
void put_segment(ikcpcb* k, const KcpSegmentHeader& h, const uint8_t* data) {
  const size_t need = IKCP_OVERHEAD + h.len;
  if (!k->buffer.empty() && k->buffer.size() + need > k->mtu) send_buffer(k);
  const size_t at = k->buffer.size();
  k->buffer.resize(at + need);
  encode_segment_header(k->buffer.data() + at, h);
  if (h.len) std::memcpy(k->buffer.data() + at + IKCP_OVERHEAD, data, h.len);
}

KcpSegmentHeader control_header(const ikcpcb* k, uint8_t cmd) {
  KcpSegmentHeader h;
  h.conv = k->conv;
  h.cmd = cmd;
  h.wnd = free_window(k);
  h.una = k->rcv_nxt;
  return h;
}

void update_snd_una(ikcpcb* k) { k->snd_una = k->snd_buf.empty() ? k->snd_nxt : k->snd_buf.front().h.sn; }

// Smoothed round trip and its variation (in 64-bit, as a peer's time stamp can be far off).
void update_rtt(ikcpcb* k, int32_t rtt) {
  int64_t srtt = k->rx_srtt, rttval = k->rx_rttval;
  if (srtt == 0) {
    srtt = rtt;
    rttval = rtt / 2;
  } else {
    const int64_t delta = rtt > srtt ? rtt - srtt : srtt - rtt;
    rttval = (3 * rttval + delta) / 4;
    srtt = std::max<int64_t>((7 * srtt + rtt) / 8, 1);
  }
  k->rx_srtt = static_cast<int32_t>(srtt);
  k->rx_rttval = static_cast<int32_t>(rttval);
  const int64_t rto = srtt + std::max<int64_t>(k->interval, 4 * rttval);
  k->rx_rto = static_cast<uint32_t>(std::clamp<int64_t>(rto, k->rx_minrto, IKCP_RTO_MAX));
}

// Everything before `una` has arrived at the peer.
void drop_acknowledged(ikcpcb* k, uint32_t una) {
  while (!k->snd_buf.empty() && diff(k->snd_buf.front().h.sn, una) < 0) k->snd_buf.pop_front();
  update_snd_una(k);
}

void drop_acked(ikcpcb* k, uint32_t sn) {
  if (diff(sn, k->snd_una) < 0 || diff(sn, k->snd_nxt) >= 0) return;
  for (auto it = k->snd_buf.begin(); it != k->snd_buf.end() && diff(it->h.sn, sn) <= 0; ++it) {
    if (it->h.sn == sn) {
      k->snd_buf.erase(it);
      break;
    }
  }
  update_snd_una(k);
}

// The ack of `sn`, sent at `ts`, skipped every earlier segment that was last sent no later.
void count_skipped(ikcpcb* k, uint32_t sn, uint32_t ts) {
  if (diff(sn, k->snd_una) < 0 || diff(sn, k->snd_nxt) >= 0) return;
  for (auto& s : k->snd_buf) {
    if (diff(s.h.sn, sn) >= 0) break;
    if (diff(ts, s.h.ts) >= 0) ++s.fastack;
  }
}

// In-order segments go to the receive queue while it has room.
void move_in_order(ikcpcb* k) {
  while (!k->rcv_buf.empty() && k->rcv_buf.front().h.sn == k->rcv_nxt && k->rcv_queue.size() < k->rcv_wnd) {
    k->rcv_queue.push_back(std::move(k->rcv_buf.front()));
    k->rcv_buf.pop_front();
    ++k->rcv_nxt;
  }
}

// A pushed segment inside the receive window is kept once and acknowledged each time it comes; one
// beyond the window is neither.
void take_push(ikcpcb* k, const KcpSegmentHeader& h, const uint8_t* data) {
  if (diff(h.sn, k->rcv_nxt + k->rcv_wnd) >= 0) return;
  if (diff(h.sn, k->rcv_nxt) >= 0) {
    auto at = k->rcv_buf.end();
    bool duplicate = false;
    while (at != k->rcv_buf.begin()) {
      auto before = std::prev(at);
      if (before->h.sn == h.sn) duplicate = true;
      if (diff(before->h.sn, h.sn) <= 0) break;
      at = before;
    }
    if (!duplicate) {
      KcpSegment s;
      s.h = h;
      s.data.assign(data, data + h.len);
      k->rcv_buf.insert(at, std::move(s));
      move_in_order(k);
    }
  }
  k->acklist.emplace_back(h.sn, h.ts);
}

bool valid_segment(const ikcpcb* k, const KcpSegmentHeader& h, size_t left) {
  return h.conv == k->conv && h.len <= left && h.cmd >= IKCP_CMD_PUSH && h.cmd <= IKCP_CMD_WINS &&
         (h.cmd != IKCP_CMD_PUSH || h.frg < IKCP_MAX_FRAGMENTS);
}

// Time-out of a segment after one more time-out resend.
uint32_t backed_off(const ikcpcb* k, uint32_t rto) {
  const uint64_t next = k->nodelay ? uint64_t{rto} + rto / 2 : uint64_t{rto} * 2;
  return static_cast<uint32_t>(std::min<uint64_t>(next, IKCP_RTO_MAX));
}

void flush_probes(ikcpcb* k) {
  const uint32_t now = k->current;
  if (k->rmt_wnd == 0) {
    if (k->probe_wait == 0) {
      k->probe_wait = IKCP_PROBE_INIT;
      k->ts_probe = now + k->probe_wait;
    } else if (diff(now, k->ts_probe) >= 0) {
      k->probe_wait = std::min(k->probe_wait + k->probe_wait / 2, IKCP_PROBE_LIMIT);
      k->ts_probe = now + k->probe_wait;
      k->probe |= IKCP_ASK_SEND;
    }
  } else {
    k->probe_wait = 0;
    k->ts_probe = 0;
  }
  if (k->probe & IKCP_ASK_SEND) put_segment(k, control_header(k, IKCP_CMD_WASK), nullptr);
  if (k->probe & IKCP_ASK_TELL) put_segment(k, control_header(k, IKCP_CMD_WINS), nullptr);
  k->probe = 0;
}

}  // namespace

std::unique_ptr<ikcpcb> ikcp_create(uint32_t conv, void* user) {
  std::unique_ptr<ikcpcb> k(new (std::nothrow) ikcpcb);
  if (!k) return nullptr;
  try {
    k->buffer.reserve(k->mtu);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  k->conv = conv;
  k->user = user;
  return k;
}

void ikcp_release(std::unique_ptr<ikcpcb>& kcp) { kcp.reset(); }

void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output) { kcp->output = output; }

int ikcp_nodelay(ikcpcb* k, int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    k->nodelay = static_cast<uint32_t>(nodelay);
    k->rx_minrto = nodelay ? IKCP_RTO_MIN_NODELAY : IKCP_RTO_MIN;
  }
  if (interval >= 0) k->interval = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
  if (resend >= 0) k->fastresend = static_cast<uint32_t>(resend);
  if (nc >= 0) k->nocwnd = static_cast<uint32_t>(nc);
  return KCP_OK;
}

int ikcp_wndsize(ikcpcb* k, int sndwnd, int rcvwnd) {
  if (sndwnd > 0) k->snd_wnd = static_cast<uint32_t>(sndwnd);
  if (rcvwnd > 0) k->rcv_wnd = std::max(static_cast<uint32_t>(rcvwnd), IKCP_MAX_FRAGMENTS);
  return KCP_OK;
}

int ikcp_send(ikcpcb* k, const void* buffer, size_t len) {
  const size_t count = len <= k->mss ? 1 : (len + k->mss - 1) / k->mss;
  if (count > IKCP_MAX_FRAGMENTS) return KCP_TOO_LARGE;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const size_t queued = k->snd_queue.size();
  try {
    for (size_t i = 0; i < count; ++i) {
      const size_t size = std::min<size_t>(len, k->mss);
      KcpSegment s;
      s.h.frg = static_cast<uint8_t>(count - 1 - i);
      s.data.assign(bytes, bytes + size);
      k->snd_queue.push_back(std::move(s));
      bytes += size;
      len -= size;
    }
  } catch (const std::bad_alloc&) {
    k->snd_queue.erase(k->snd_queue.begin() + static_cast<std::ptrdiff_t>(queued), k->snd_queue.end());
    return KCP_NO_MEMORY;
  }
  return KCP_OK;
}

int ikcp_input(ikcpcb* k, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < IKCP_OVERHEAD) return KCP_NOTHING;
  bool acked = false;
  uint32_t maxack = 0, maxack_ts = 0;
  int result = KCP_OK;
  try {
    KcpSegmentHeader h;
    while (decode_segment_header(p, size, &h)) {
      p += IKCP_OVERHEAD;
      size -= IKCP_OVERHEAD;
      if (!valid_segment(k, h, size)) {
        result = KCP_BAD_SEGMENT;
        break;
      }
      k->rmt_wnd = h.wnd;
      drop_acknowledged(k, h.una);
      switch (h.cmd) {
        case IKCP_CMD_ACK:
          if (diff(k->current, h.ts) >= 0) update_rtt(k, diff(k->current, h.ts));
          drop_acked(k, h.sn);
          if (!acked || diff(h.sn, maxack) > 0) {
            acked = true;
            maxack = h.sn;
            maxack_ts = h.ts;
          }
          break;
        case IKCP_CMD_PUSH:
          take_push(k, h, p);
          break;
        case IKCP_CMD_WASK:
          k->probe |= IKCP_ASK_TELL;
          break;
        default:  // IKCP_CMD_WINS: the window was taken above
          break;
      }
      p += h.len;
      size -= h.len;
    }
  } catch (const std::bad_alloc&) {
    result = KCP_NO_MEMORY;
  }
  if (acked) count_skipped(k, maxack, maxack_ts);
  return result;
}

int ikcp_peeksize(const ikcpcb* k) {
  if (k->rcv_queue.empty()) return KCP_NOTHING;
  const size_t segments = size_t{k->rcv_queue.front().h.frg} + 1;
  if (k->rcv_queue.size() < segments) return KCP_NOTHING;
  size_t size = 0;
  for (size_t i = 0; i < segments; ++i) size += k->rcv_queue[i].data.size();
  return static_cast<int>(size);
}

int ikcp_recv(ikcpcb* k, void* buffer, size_t len) {
  const int size = ikcp_peeksize(k);
  if (size < 0) return KCP_NOTHING;
  if (static_cast<size_t>(size) > len) return KCP_SHORT_BUFFER;
  const bool was_full = k->rcv_queue.size() >= k->rcv_wnd;
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t segments = size_t{k->rcv_queue.front().h.frg} + 1; segments > 0; --segments) {
    const auto& data = k->rcv_queue.front().data;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    out += data.size();
    k->rcv_queue.pop_front();
  }
  move_in_order(k);
  // The peer may have stopped at our closed window: tell it the window is open again.
  if (was_full && k->rcv_queue.size() < k->rcv_wnd) k->probe |= IKCP_ASK_TELL;
  return size;
}

void ikcp_update(ikcpcb* k, uint32_t current) {
  k->current = current;
  if (!k->updated) {
    k->updated = true;
    k->ts_flush = current;
  }
  int32_t slap = diff(current, k->ts_flush);
  if (slap >= 10000 || slap < -10000) {  // the clock jumped: start the schedule again
    k->ts_flush = current;
    slap = 0;
  }
  if (slap < 0) return;
  k->ts_flush += k->interval;
  if (diff(current, k->ts_flush) >= 0) k->ts_flush = current + k->interval;
  ikcp_flush(k);
}

void ikcp_flush(ikcpcb* k) {
  const uint32_t now = k->current;
  KcpSegmentHeader ack = control_header(k, IKCP_CMD_ACK);
  for (const auto& [sn, ts] : k->acklist) {
    ack.sn = sn;
    ack.ts = ts;
    put_segment(k, ack, nullptr);
  }
  k->acklist.clear();
  flush_probes(k);

  const uint32_t window = std::min(k->snd_wnd, k->rmt_wnd);
  try {
    while (!k->snd_queue.empty() && diff(k->snd_nxt, k->snd_una + window) < 0) {
      KcpSegment& s = k->snd_queue.front();
      s.h.conv = k->conv;
      s.h.cmd = IKCP_CMD_PUSH;
      s.h.sn = k->snd_nxt;
      s.h.len = static_cast<uint32_t>(s.data.size());
      k->snd_buf.push_back(std::move(s));
      k->snd_queue.pop_front();
      ++k->snd_nxt;
    }
  } catch (const std::bad_alloc&) {
  }

  const uint32_t resend = k->fastresend ? k->fastresend : UINT32_MAX;
  const uint32_t rtomin = k->nodelay ? 0 : k->rx_rto >> 3;
  for (auto& s : k->snd_buf) {
    if (s.xmit == 0) {
      s.rto = k->rx_rto;
      s.resendts = now + s.rto + rtomin;
    } else if (diff(now, s.resendts) >= 0) {
      s.rto = backed_off(k, s.rto);
      s.resendts = now + s.rto;
    } else if (s.fastack >= resend) {
      s.resendts = now + s.rto;
    } else {
      continue;
    }
    ++s.xmit;
    s.fastack = 0;
    s.h.ts = now;
    s.h.wnd = free_window(k);
    s.h.una = k->rcv_nxt;
    put_segment(k, s.h, s.data.data());
  }
  send_buffer(k);
}

int ikcp_waitsnd(const ikcpcb* k) { return static_cast<int>(k->snd_buf.size() + k->snd_queue.size()); }

}  // namespace velmor
