// A reduced-TCP block made by tcp_new with every callback recorded, for the tests of its timers,
// closing and input: segments are fed as bytes the tests build (segment_hex of lwtcp_fixture.h),
// what the block sends is decoded back into fields, and the owner's callbacks leave one line each.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lwtcp_fixture.h"
#include "pbuf.h"
#include "tcp.h"

namespace velmor::test {

// A segment the block sent, decoded.
struct Sent {
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t wnd = 0;
  std::vector<uint8_t> options, data;
};

inline Sent decode(const std::string& hex) {
  const auto b = unhex(hex);
  Sent s;
  s.seq = get_be32(b.data());
  s.ack = get_be32(b.data() + 4);
  s.flags = b[9] & TCP_FLAGS;
  s.wnd = get_be16(b.data() + 10);
  const size_t hlen = (b[8] >> 4) * 4u;
  s.options.assign(b.begin() + TCP_HLEN, b.begin() + hlen);
  s.data.assign(b.begin() + hlen, b.end());
  return s;
}

// Options of a peer's SYN.
const std::vector<uint8_t> kSynOptions = {0x02, 0x04, 0x05, 0x8c, 0x01, 0x03, 0x03, 0x06};  // mss 1420, scale 6
const std::vector<uint8_t> kMssOnly = {0x02, 0x04, 0x05, 0x8c};

struct Conn {
  tcp_pcb* pcb = nullptr;
  std::vector<std::string> sent;    // hex of each segment
  std::vector<std::string> events;  // "err -13", "sent 100", "recv 5", "recv end", "accept", "connected"
  std::string received;             // bytes taken by the receive callback
  tcp_err_t recv_result = TCP_OK;   // what the receive callback answers
  bool recved = true;               // the receive callback gives the window back
  bool release_on_err = false;      // the error callback releases the block, as the client does
  uint32_t peer_seq = 1000;         // the peer's next sequence number, for the helpers below

  Conn() {
    pcb = tcp_new();
    tcp_arg(pcb, this);
    tcp_outputfunc(pcb, [](tcp_pcb* p, pbuf* chain) {
      auto* self = static_cast<Conn*>(p->cb_arg);
      std::vector<uint8_t> bytes(chain->tot_len);
      pbuf_copy_partial(chain, bytes.data(), chain->tot_len, 0);
      self->sent.push_back(tohex(bytes));
      return TCP_OK;
    });
    tcp_recv(pcb, [](void* arg, tcp_pcb* p, pbuf* chain, tcp_err_t) {
      auto* self = static_cast<Conn*>(arg);
      if (!chain) {
        self->events.push_back("recv end");
        return TCP_OK;
      }
      if (self->recv_result != TCP_OK) return self->recv_result;
      std::string bytes(chain->tot_len, '\0');
      pbuf_copy_partial(chain, bytes.data(), chain->tot_len, 0);
      self->received += bytes;
      self->events.push_back("recv " + std::to_string(chain->tot_len));
      if (self->recved) tcp_recved(p, chain->tot_len);
      pbuf_free(chain);
      return TCP_OK;
    });
    tcp_sent(pcb, [](void* arg, tcp_pcb*, uint16_t len) {
      static_cast<Conn*>(arg)->events.push_back("sent " + std::to_string(len));
      return TCP_OK;
    });
    tcp_err(pcb, [](void* arg, tcp_err_t err) {
      auto* self = static_cast<Conn*>(arg);
      self->events.push_back("err " + std::to_string(err));
      if (self->release_on_err) {
        tcp_close(self->pcb);  // CLOSED after any error: this releases the block
        self->pcb = nullptr;
      }
    });
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { tcp_pcb_release(pcb); }

  // Bytes of one datagram, in one buffer or split after `split` bytes into two.
  void input_bytes(const std::vector<uint8_t>& bytes, size_t split = 0) {
    if (split == 0 || split >= bytes.size()) {
      pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(bytes.size()), PBUF_INLINE);
      if (!bytes.empty()) pbuf_take(p, bytes.data(), static_cast<uint16_t>(bytes.size()));
      tcp_input(p, pcb);
      return;
    }
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(split), PBUF_INLINE);
    pbuf* q = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(bytes.size() - split), PBUF_INLINE);
    pbuf_take(p, bytes.data(), static_cast<uint16_t>(split));
    pbuf_take(q, bytes.data() + split, static_cast<uint16_t>(bytes.size() - split));
    pbuf_cat(p, q);
    tcp_input(p, pcb);
  }
  void input(uint32_t seq, uint32_t ack, uint8_t flags, uint16_t wnd, const std::vector<uint8_t>& data = {},
             const std::vector<uint8_t>& options = {}) {
    const uint16_t offset_flags = static_cast<uint16_t>(((4 + options.size() / 4) << 12) | flags);
    input_bytes(unhex(segment_hex(seq, ack, offset_flags, wnd, options, data)));
  }
  // The peer's data at its next sequence number, acknowledging all we sent, window 3015 (scaled 192960).
  void peer_data(const std::vector<uint8_t>& data, uint8_t extra = 0) {
    input(peer_seq, pcb->snd_nxt, TCP_ACK | extra, 3015, data);
    peer_seq += static_cast<uint32_t>(data.size()) + ((extra & (TCP_FIN | TCP_SYN)) ? 1 : 0);
  }
  void ack(uint32_t ackno, uint16_t wnd = 3015) { input(peer_seq, ackno, TCP_ACK, wnd); }

  // Calls of the 1 ms timer entry.
  void tmr(uint32_t calls) {
    for (uint32_t i = 0; i < calls && pcb; ++i) tcp_tmr(pcb);
  }
  // Whole slow ticks (two timer calls each, the slow timer running on the second).
  void slow(uint32_t n) { tmr(2 * n); }

  std::vector<Sent> take() {
    std::vector<Sent> out;
    for (const auto& h : sent) out.push_back(decode(h));
    sent.clear();
    return out;
  }
  std::vector<std::string> take_events() { return std::exchange(events, {}); }

  // Passive open: LISTEN, the peer's SYN at 999 (scale and mss options), our SYN-ACK, the peer's ACK.
  void establish_passive() {
    pcb->state = LISTEN;
    tcp_accept(pcb, [](void* arg, tcp_pcb*, tcp_err_t) {
      static_cast<Conn*>(arg)->events.push_back("accept");
      return TCP_OK;
    });
    input(peer_seq - 1, 0, TCP_SYN, 65535, {}, kSynOptions);
    ASSERT_EQ(pcb->state, SYN_RCVD);
    ack(pcb->snd_nxt);
    ASSERT_EQ(pcb->state, ESTABLISHED);
    tcp_output(pcb);
    sent.clear();
    events.clear();
    tcp_nagle_off();
  }
  void tcp_nagle_off() { pcb->flags |= TF_NO_NAGLE; }
  tcp_err_t write(size_t n, uint8_t first = 0) {
    const auto bytes = pattern(first, n + 1);
    return tcp_write(pcb, bytes.data(), static_cast<uint16_t>(n), TCP_WRITE_COPY);
  }
};

}  // namespace velmor::test
