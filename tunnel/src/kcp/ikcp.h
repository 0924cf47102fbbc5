// The kit's KCP: an ARQ protocol over datagrams. A control object turns messages into numbered
// segments, sends them within the windows of both ends, resends them on time-out or after skipped
// acknowledgements, and hands received messages back whole and in order. It does no I/O and reads
// no clock: datagrams go out through the output function, come in through ikcp_input, and time
// moves only by ikcp_update. Message mode only; no congestion window (the send window is the
// smaller of our send window and the peer's advertised receive window).
// Not thread-safe: one object is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "kcp_segment.h"

namespace velmor {

// Results of the calls below; sizes and 0 mean success.
enum KcpResult : int {
  KCP_OK = 0,
  KCP_NOTHING = -1,       // recv/peeksize: no whole message waiting; input: not one whole header
  KCP_TOO_LARGE = -2,     // send: more fragments than a receiver can gather
  KCP_SHORT_BUFFER = -3,  // recv: the message does not fit the buffer
  KCP_BAD_SEGMENT = -4,   // input: a segment with a foreign conversation, unknown command, a length
                          // beyond the datagram or too many fragments; the rest of the datagram is dropped
  KCP_NO_MEMORY = -5,     // send, input: an allocation failed; nothing of that message or segment is kept
};

// A message is cut into at most this many segments (the fragment counter counts down from one less).
constexpr uint32_t IKCP_MAX_FRAGMENTS = 128;
constexpr uint32_t IKCP_MTU_DEF = 1400;
constexpr uint32_t IKCP_RTO_MAX = 60000;
constexpr uint32_t IKCP_PROBE_INIT = 7000;     // first window probe after the peer's window closed, ms
constexpr uint32_t IKCP_PROBE_LIMIT = 120000;  // longest wait between probes, ms

struct ikcpcb;
// Sends one datagram; its result is not used.
using ikcp_output_fn = int (*)(const char* buf, int len, ikcpcb* kcp, void* user);

struct KcpSegment {
  KcpSegmentHeader h;        // h.len is data.size() once sent or received
  uint32_t resendts = 0;     // when the next time-out resend is due
  uint32_t rto = 0;          // this segment's current time-out, backed off on each time-out resend
  uint32_t fastack = 0;      // acknowledgements of later segments since its last send
  uint32_t xmit = 0;         // times sent
  std::vector<uint8_t> data;
};

struct ikcpcb {
  uint32_t conv = 0;
  uint32_t mtu = IKCP_MTU_DEF;
  uint32_t mss = IKCP_MTU_DEF - IKCP_OVERHEAD;
  uint32_t snd_una = 0;  // oldest unacknowledged sequence number
  uint32_t snd_nxt = 0;  // next sequence number to give out
  uint32_t rcv_nxt = 0;  // next sequence number to hand to the receive queue
  uint32_t snd_wnd = 32;
  uint32_t rcv_wnd = IKCP_MAX_FRAGMENTS;
  uint32_t rmt_wnd = IKCP_MAX_FRAGMENTS;  // the peer's last advertised free receive window
  uint32_t current = 0;                   // the time of the last ikcp_update, ms
  uint32_t interval = 100;                // between flushes, ms
  uint32_t ts_flush = 0;                  // when the next flush is due
  bool updated = false;
  // Round-trip estimate and time-out, ms.
  int32_t rx_srtt = 0;
  int32_t rx_rttval = 0;
  uint32_t rx_rto = 200;
  uint32_t rx_minrto = 100;
  uint32_t nodelay = 0;
  uint32_t fastresend = 0;  // skipped acknowledgements that trigger a resend; 0: never
  uint32_t nocwnd = 0;
  // Zero-window probing.
  uint32_t probe = 0;  // IKCP_ASK_* bits waiting for the next flush
  uint32_t ts_probe = 0;
  uint32_t probe_wait = 0;

  std::deque<KcpSegment> snd_queue;  // cut messages not yet in the window
  std::deque<KcpSegment> snd_buf;    // sent and unacknowledged, by sequence number
  std::deque<KcpSegment> rcv_buf;    // received out of order, by sequence number
  std::deque<KcpSegment> rcv_queue;  // in order, waiting for ikcp_recv
  std::vector<std::pair<uint32_t, uint32_t>> acklist;  // (sn, ts) to acknowledge at the next flush
  std::vector<uint8_t> buffer;                         // the datagram being assembled

  void* user = nullptr;
  ikcp_output_fn output = nullptr;
};

std::unique_ptr<ikcpcb> ikcp_create(uint32_t conv, void* user);
// Frees the object and every segment it holds (null allowed).
void ikcp_release(std::unique_ptr<ikcpcb>& kcp);
void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output);
// nodelay 1 takes 30 ms as the least time-out and backs off by half instead of doubling;
// interval is kept within 10..5000 ms; resend is the fast-resend threshold (0 off); nc is kept but
// changes nothing, as no congestion window is run. A negative value leaves its setting alone.
int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc);
// Window sizes in segments; the receive window is at least IKCP_MAX_FRAGMENTS so that every
// message fits. A value of 0 or less leaves its setting alone.
int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd);

// Queues one message (0 bytes allowed). KCP_TOO_LARGE when it needs more than IKCP_MAX_FRAGMENTS
// segments.
int ikcp_send(ikcpcb* kcp, const void* buffer, size_t len);
// Feeds one received datagram. Segments before a bad one keep their effect.
int ikcp_input(ikcpcb* kcp, const void* data, size_t size);
// Size of the next whole message, or KCP_NOTHING. A message is as many segments as its first
// fragment announces.
int ikcp_peeksize(const ikcpcb* kcp);
// Takes the next whole message into `buffer`; its size, KCP_NOTHING or KCP_SHORT_BUFFER.
int ikcp_recv(ikcpcb* kcp, void* buffer, size_t len);
// Moves time to `current` (ms, wrapping) and flushes when a flush interval has passed.
void ikcp_update(ikcpcb* kcp, uint32_t current);
// Sends what is due now: acknowledgements, window probes, new segments within the window, and
// resends on time-out or after skipped acknowledgements, packed into datagrams of up to the MTU.
void ikcp_flush(ikcpcb* kcp);
// Segments queued or in flight.
int ikcp_waitsnd(const ikcpcb* kcp);

}  // namespace velmor
