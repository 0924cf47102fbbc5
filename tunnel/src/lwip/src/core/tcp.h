// The reduced TCP: a TCP without an IP layer whose segments travel one per UDP datagram. This header
// holds the control block `tcp_pcb` and the queued-segment record `tcp_seg`, the segment header's
// fields, flags, states, result codes, constants and the owner's callbacks; the operations are in
// tcp.cpp (blocks, closing and timers), tcp_in.cpp (input) and tcp_out.cpp (output).
// A block is used by its owner's loop thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "def.h"
#include "pbuf.h"

namespace velmor {

// Results of the operations and callbacks. The output function may return other codes, which are
// passed on unchanged.
using tcp_err_t = int;
constexpr tcp_err_t TCP_OK = 0;
constexpr tcp_err_t TCP_ERR_NOMEM = -1;     // no memory, or the send buffer or queue limit is reached
constexpr tcp_err_t TCP_ERR_NOBUF = -2;     // no buffer for a header-only acknowledgement
constexpr tcp_err_t TCP_ERR_PENDING = -5;   // refused data is still held
constexpr tcp_err_t TCP_ERR_NOTCONN = -11;  // not allowed in the block's state
constexpr tcp_err_t TCP_ERR_ABORTED = -12;  // aborted; from a callback: the callback aborted the block
constexpr tcp_err_t TCP_ERR_RESET = -13;    // the peer reset the connection
constexpr tcp_err_t TCP_ERR_CLOSED = -14;   // the peer closed while the block was open for receiving

enum tcp_state : uint8_t {
  CLOSED = 0,
  LISTEN = 1,
  SYN_SENT = 2,
  SYN_RCVD = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSE_WAIT = 7,
  CLOSING = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10,
};
constexpr int TCP_STATE_COUNT = 11;
// The states' names, indexed by state.
extern const char* const tcp_state_str[TCP_STATE_COUNT];

// Segment flags, the low six bits of `offset_flags`.
constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_ACK = 0x10;
constexpr uint8_t TCP_URG = 0x20;
constexpr uint8_t TCP_FLAGS = 0x3F;

// Block flags (`tcp_pcb::flags`).
constexpr uint16_t TF_ACK_PENDING = 0x0001;    // an acknowledgement is owed and may be delayed
constexpr uint16_t TF_ACK_IMMEDIATE = 0x0002;  // the next output acknowledges even without data
constexpr uint16_t TF_IN_RECOVERY = 0x0004;    // fast recovery after a fast retransmit
constexpr uint16_t TF_RXCLOSED = 0x0010;       // the owner closed the receive side
constexpr uint16_t TF_FIN_QUEUED = 0x0020;     // a FIN is queued (local close)
constexpr uint16_t TF_NO_NAGLE = 0x0040;       // Nagle's rule is off
constexpr uint16_t TF_OUTPUT_RETRY = 0x0080;   // queuing or output failed; the next output ignores Nagle
constexpr uint16_t TF_WSCALE = 0x0100;         // window scaling agreed with the peer

// Events of the segment under processing (`tcp_pcb::in_events`).
constexpr uint8_t IN_RESET = 0x08;    // an acceptable reset arrived
constexpr uint8_t IN_CLOSED = 0x10;   // the connection is closed and the block is to be removed
constexpr uint8_t IN_GOT_FIN = 0x20;  // an in-order FIN was accepted

// `tcp_pcb::options`.
constexpr uint8_t OPT_KEEPALIVE = 0x08;

// Options a queued segment carries (`tcp_seg::opt_flags`), written when it is sent.
constexpr uint8_t SEG_OPT_MSS = 0x01;     // 02 04 02 18: maximum segment size 536
constexpr uint8_t SEG_OPT_WSCALE = 0x08;  // 01 03 03 06: a NOP, then window scale 6

// `tcp_write` flags.
constexpr uint8_t TCP_WRITE_COPY = 0x01;  // copy the bytes; else the segments refer to them until acknowledged
constexpr uint8_t TCP_WRITE_MORE = 0x02;  // more data follows: no push, buffers with spare room

// Sizes and limits, in bytes or slow ticks. The system's <netinet/tcp.h> (reached through libuv's
// header) defines a macro of the same name as our default MSS; ours is meant here.
#ifdef TCP_MSS_DEFAULT
#undef TCP_MSS_DEFAULT
#endif
constexpr uint32_t TCP_WND = 192960;           // receive window and send buffer (360 x 536)
constexpr uint32_t TCP_SND_BUF = 192960;
constexpr uint32_t TCP_WND_UPDATE_THRESHOLD = 48240;
constexpr uint16_t TCP_MSS_DEFAULT = 536;      // send MSS before the peer's option, and the one we announce
constexpr uint16_t TCP_MSS_PEER = 1420;        // send MSS once the peer sent its option, whatever its value
constexpr uint8_t TCP_WSCALE_OWN = 6;          // our receive scale once scaling is agreed
constexpr uint8_t TCP_WSCALE_MAX = 14;
constexpr uint16_t TCP_SND_QUEUELEN = 4000;    // buffers held by unsent and unacked together
constexpr uint16_t TCP_OVERSIZE = 536;         // spare room a data buffer may get for later writes
constexpr int32_t TCP_INITIAL_RTO = 1500;
constexpr uint8_t TCP_MAXRTX = 6;              // retransmissions of data before the block is removed
constexpr uint8_t TCP_SYNMAXRTX = 6;           // and of the SYN
constexpr uint32_t TCP_KEEP_IDLE_MS = 7200000;
constexpr uint32_t TCP_KEEP_INTERVAL_MS = 75000;
constexpr uint8_t TCP_KEEP_COUNT = 9;
constexpr uint32_t TCP_FIN_WAIT_TIMEOUT = 10000;  // SYN_RCVD and FIN_WAIT_2
constexpr uint32_t TCP_MSL2_TIMEOUT = 60000;      // LAST_ACK and TIME_WAIT
constexpr uint8_t TCP_OOSEQ_RTOS = 6;              // out-of-order data is held 6 x rto
constexpr uint16_t TCP_RST_WINDOW = 3015;          // the window of a reset: 192960 >> 6
// Shift of the base time-out at each retransmission, and the persist periods.
extern const uint8_t tcp_backoff[13];
extern const uint8_t tcp_persist_backoff[7];

// The segment header: 16 bytes, big-endian, at the start of a segment. Offsets of its fields:
constexpr size_t TCP_HLEN = 16;
constexpr size_t TCPH_SEQNO = 0;
constexpr size_t TCPH_ACKNO = 4;
constexpr size_t TCPH_OFFSET_FLAGS = 8;  // header length in words (counted from 4) << 12 | flags
constexpr size_t TCPH_WND = 10;
constexpr size_t TCPH_CHKSUM = 12;
constexpr size_t TCPH_URGP = 14;
constexpr uint8_t TCP_HDRLEN_BASE = 4;  // header length of a segment without options, in words

inline uint32_t tcph_seqno(const uint8_t* h) { return get_be32(h + TCPH_SEQNO); }
inline uint32_t tcph_ackno(const uint8_t* h) { return get_be32(h + TCPH_ACKNO); }
inline uint16_t tcph_offset_flags(const uint8_t* h) { return get_be16(h + TCPH_OFFSET_FLAGS); }
inline uint8_t tcph_hdrlen(const uint8_t* h) { return h[TCPH_OFFSET_FLAGS] >> 4; }
inline uint8_t tcph_flags(const uint8_t* h) { return h[TCPH_OFFSET_FLAGS + 1] & TCP_FLAGS; }
inline uint16_t tcph_wnd(const uint8_t* h) { return get_be16(h + TCPH_WND); }
inline uint16_t tcph_chksum(const uint8_t* h) { return get_be16(h + TCPH_CHKSUM); }
inline void tcph_set_seqno(uint8_t* h, uint32_t v) { put_be32(h + TCPH_SEQNO, v); }
inline void tcph_set_ackno(uint8_t* h, uint32_t v) { put_be32(h + TCPH_ACKNO, v); }
inline void tcph_set_offset_flags(uint8_t* h, uint16_t v) { put_be16(h + TCPH_OFFSET_FLAGS, v); }
inline void tcph_set_flag(uint8_t* h, uint8_t f) { h[TCPH_OFFSET_FLAGS + 1] |= f; }
inline void tcph_clear_flag(uint8_t* h, uint8_t f) { h[TCPH_OFFSET_FLAGS + 1] &= static_cast<uint8_t>(~f); }
inline void tcph_set_wnd(uint8_t* h, uint16_t v) { put_be16(h + TCPH_WND, v); }
inline void tcph_set_chksum(uint8_t* h, uint16_t v) { put_be16(h + TCPH_CHKSUM, v); }
inline void tcph_set_urgp(uint8_t* h, uint16_t v) { put_be16(h + TCPH_URGP, v); }

// Sequence numbers compare by their signed 32-bit difference.
inline bool tcp_seq_lt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
inline bool tcp_seq_leq(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }
inline bool tcp_seq_gt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
inline bool tcp_seq_geq(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }
// a <= x <= b
inline bool tcp_seq_between(uint32_t x, uint32_t a, uint32_t b) { return tcp_seq_geq(x, a) && tcp_seq_leq(x, b); }

// A queued segment: its buffer chain starts at the header, then the options (SYN segments only),
// then the data. Owned by the queue it is on.
struct tcp_seg {
  tcp_seg* next = nullptr;
  pbuf* buf = nullptr;
  uint16_t len = 0;        // data bytes, options not counted
  uint8_t opt_flags = 0;   // SEG_OPT_*
  uint8_t* hdr = nullptr;  // the 16 header bytes inside buf
};

// Option bytes a segment with these SEG_OPT_* flags carries.
inline uint16_t tcp_seg_optlen(uint8_t opt_flags) {
  return static_cast<uint16_t>(((opt_flags & SEG_OPT_MSS) ? 4 : 0) + ((opt_flags & SEG_OPT_WSCALE) ? 4 : 0));
}
// Sequence space the segment takes: its data, and one for a SYN or a FIN.
inline uint32_t tcp_seg_seqlen(const tcp_seg* seg) {
  return seg->len + ((tcph_flags(seg->hdr) & (TCP_SYN | TCP_FIN)) ? 1u : 0u);
}

struct tcp_pcb;
// The owner's callbacks: each gets `cb_arg` first (the output function gets the block only).
using tcp_accept_fn = tcp_err_t (*)(void* arg, tcp_pcb* pcb, tcp_err_t err);
using tcp_recv_fn = tcp_err_t (*)(void* arg, tcp_pcb* pcb, pbuf* p, tcp_err_t err);
using tcp_sent_fn = tcp_err_t (*)(void* arg, tcp_pcb* pcb, uint16_t len);
using tcp_connected_fn = tcp_err_t (*)(void* arg, tcp_pcb* pcb, tcp_err_t err);
using tcp_poll_fn = tcp_err_t (*)(void* arg, tcp_pcb* pcb);
using tcp_err_fn = void (*)(void* arg, tcp_err_t err);
// Sends the bytes of one finished segment as one datagram; must neither keep nor free the chain.
using tcp_output_fn = tcp_err_t (*)(tcp_pcb* pcb, pbuf* p);

// One connection. A default-constructed block holds every creation value but the initial sequence
// number (snd_una, snd_nxt, snd_wl2 and snd_buffered are 0 until one is taken) and recv_cb, which
// creation points at the default receiver.
struct tcp_pcb {
  uint8_t options = 0;  // OPT_KEEPALIVE
  void* cb_arg = nullptr;
  tcp_accept_fn accept = nullptr;
  tcp_state state = CLOSED;
  uint16_t flags = 0;  // TF_*
  uint8_t poll_ticks = 0;
  uint8_t poll_interval = 0;
  uint32_t activity_tick = 0;  // base of the state time-outs and of keep-alive

  // Receiving.
  uint32_t rcv_nxt = 0;
  uint32_t rcv_wnd = TCP_WND;
  uint32_t rcv_announced = TCP_WND;
  uint32_t rcv_right_edge = 0;  // rcv_nxt + rcv_announced at the last announcement

  // Retransmission timer and round-trip estimate, in slow ticks. rto and rto_timer are 32 bits:
  // the back-off goes past 16 bits. rto_timer -1: stopped.
  int32_t rto_timer = -1;
  uint16_t mss = TCP_MSS_DEFAULT;
  uint32_t rtt_start = 0;  // 0: no measurement running
  uint32_t rtt_seq = 0;
  int16_t srtt8 = 0;
  int16_t rttvar4 = TCP_INITIAL_RTO;
  int32_t rto = TCP_INITIAL_RTO;
  uint8_t retransmits = 0;
  uint8_t dup_acks = 0;

  // Sending.
  uint32_t snd_una = 0;
  uint32_t cwnd = 1;
  uint32_t ssthresh = 0;
  uint32_t snd_nxt = 0;
  uint32_t snd_wl1 = 0;
  uint32_t snd_wl2 = 0;
  uint32_t snd_buffered = 0;  // sequence number of the next byte to be queued
  uint32_t snd_wnd = 0;       // the peer's window, scaled
  uint32_t snd_wnd_peak = 0;
  uint32_t acked_now = 0;
  uint32_t snd_space = TCP_SND_BUF;
  uint16_t snd_queuelen = 0;     // buffers in unsent and unacked
  uint16_t unsent_oversize = 0;  // spare bytes at the end of the last buffer of unsent

  tcp_seg* unsent = nullptr;
  tcp_seg* unacked = nullptr;
  tcp_seg* ooseq = nullptr;
  pbuf* refused_data = nullptr;

  tcp_sent_fn sent_cb = nullptr;
  tcp_recv_fn recv_cb = nullptr;
  tcp_connected_fn connected_cb = nullptr;
  tcp_poll_fn poll_cb = nullptr;
  tcp_err_fn err_cb = nullptr;
  tcp_output_fn output_fn = nullptr;

  uint32_t keep_idle_ms = TCP_KEEP_IDLE_MS;
  uint8_t persist_ticks = 0;
  uint8_t persist_step = 0;  // 1..7; 0: persist timer off
  uint8_t keep_probes_sent = 0;
  uint8_t snd_wscale = 0;
  uint8_t rcv_wscale = 0;
  uint32_t ticks = 0;  // slow ticks since creation
  uint8_t tmr_calls = 0;

  // The segment being processed by input.
  tcp_seg inseg;
  uint8_t* in_hdr = nullptr;
  uint16_t tcphdr_opt1len = 0;  // option bytes in the first buffer
  uint8_t* in_opt2 = nullptr;   // where the options continue in the second buffer, or null
  uint16_t opt_index = 0;
  uint32_t in_seq = 0;
  uint32_t in_ack = 0;
  uint8_t in_flags = 0;
  uint16_t tcplen = 0;
  uint8_t in_events = 0;
  pbuf* in_data = nullptr;
};

// The name of a state ("CLOSED" ... "TIME_WAIT"); "?" for a value out of range.
const char* tcp_state_name(int state);

// Segment records: released with their buffer chain, a whole queue, or copied sharing the chain
// (null when memory is short).
void tcp_seg_free(tcp_seg* seg);
void tcp_segs_free(tcp_seg* seg);
tcp_seg* tcp_seg_copy(const tcp_seg* seg);

// Blocks (tcp.cpp). Everything runs on the owner's loop thread.
//
// A new block in CLOSED, or null when the heap is short. Released by tcp_close in CLOSED, LISTEN and
// SYN_SENT, or by tcp_pcb_release in any state.
tcp_pcb* tcp_new();
tcp_pcb* tcp_alloc();
// The process-wide initial sequence number: adds the block's ticks to the counter (6510 in a fresh
// process) and returns it. The counter is shared by every block, without a lock beyond its atomicity.
uint32_t tcp_next_iss(const tcp_pcb* pcb);
// Puts the counter back to its first value; tests only.
void tcp_reset_iss_for_test();
void tcp_arg(tcp_pcb* pcb, void* arg);
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn accept);
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv);
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent);
void tcp_err(tcp_pcb* pcb, tcp_err_fn err);
void tcp_set_poll(tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval);
tcp_err_t tcp_connect(tcp_pcb* pcb, tcp_connected_fn connected);
// The owner has taken `len` received bytes: the window reopens, announced at once past the threshold.
void tcp_recved(tcp_pcb* pcb, uint16_t len);
// Moves the announced right edge when it gains at least an mss; returns by how much it moved.
uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb);
// The 1 ms timer entry: the fast timer every call, the slow timer every second call. Returns
// TCP_ERR_ABORTED when a callback it ran may have released the block.
tcp_err_t tcp_tmr(tcp_pcb* pcb);
tcp_err_t tcp_fasttmr(tcp_pcb* pcb);
void tcp_slowtmr(tcp_pcb* pcb);
tcp_err_t tcp_process_refused_data(tcp_pcb* pcb);
tcp_err_t tcp_recv_null(void* arg, tcp_pcb* pcb, pbuf* p, tcp_err_t err);
tcp_err_t tcp_close(tcp_pcb* pcb);
tcp_err_t tcp_shut(tcp_pcb* pcb, bool shut_rx, bool shut_tx);
// Frees the queues and reports TCP_ERR_ABORTED through err_cb; the block is in CLOSED before the
// callback runs, which may release it.
void tcp_abandon(tcp_pcb* pcb, bool reset);
void tcp_abort(tcp_pcb* pcb);
void tcp_pcb_purge(tcp_pcb* pcb);
void tcp_pcb_remove(tcp_pcb* pcb);
// Releases the block whatever its state, with everything its queues hold; nothing is sent.
void tcp_pcb_release(tcp_pcb* pcb);
tcp_err_t tcp_output_if_retry(tcp_pcb* pcb);

// Input (tcp_in.cpp). Takes the chain in every case.
void tcp_input(pbuf* p, tcp_pcb* pcb);
void tcp_receive(tcp_pcb* pcb);
void tcp_trigger_input_pcb_close(tcp_pcb* pcb);

// Reading the options of the segment under processing (in_hdr, tcphdr_opt1len, in_opt2,
// in_flags): the maximum-segment-size and window-scale options update the block.
void tcp_parse_options(tcp_pcb* pcb);
// The next option byte, at opt_index.
uint8_t tcp_opt_byte(tcp_pcb* pcb);

// Output (tcp_out.cpp).
tcp_err_t tcp_write(tcp_pcb* pcb, const void* arg, uint16_t len, uint8_t apiflags);
tcp_err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags);
tcp_err_t tcp_send_fin(tcp_pcb* pcb);
tcp_err_t tcp_output(tcp_pcb* pcb);
// For an owner that releases the block right after tcp_close: a queued FIN that the windows still
// hold on unsent goes out alone, at its own sequence number, whatever the windows. Nothing when no
// FIN waits there.
tcp_err_t tcp_send_fin_now(tcp_pcb* pcb);
tcp_err_t tcp_send_empty_ack(tcp_pcb* pcb);
tcp_err_t tcp_keepalive(tcp_pcb* pcb);
tcp_err_t tcp_zero_window_probe(tcp_pcb* pcb);
void tcp_rst(uint32_t seqno, uint32_t ackno);
void tcp_rexmit_rto(tcp_pcb* pcb);
void tcp_rexmit(tcp_pcb* pcb);
void tcp_rexmit_fast(tcp_pcb* pcb);
void tcp_outputfunc(tcp_pcb* pcb, tcp_output_fn fn);
// A buffer of `length` bytes for segment data, with up to TCP_OVERSIZE spare bytes (within
// `max_length`) when later writes are likely to fill them; the spare count goes to `oversize`.
pbuf* tcp_alloc_seg_buffer(int layer, uint16_t length, uint16_t max_length, uint16_t* oversize, const tcp_pcb* pcb,
                           uint8_t apiflags, bool first_seg);
// Wraps a buffer (options first, then data) into a segment record with its header prepended;
// null, with the buffer released, when memory is short.
tcp_seg* tcp_make_segment(pbuf* p, uint8_t flags, uint32_t seqno, uint8_t optflags);
// A header-only acknowledgement segment with `datalen` (0 or 1) bytes of room behind the header,
// sequence number `seqno` (host order); null when memory is short.
pbuf* tcp_alloc_hdr_only(tcp_pcb* pcb, uint16_t datalen, uint32_t seqno);

}  // namespace velmor
