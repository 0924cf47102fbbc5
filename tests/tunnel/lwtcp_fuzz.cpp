// Fuzz target: datagrams of any bytes reach one reduced-TCP block, set up first in any state, with
// timer calls and the owner's actions between them. The first byte picks the state; then records
// follow, each:
//   control byte: bit 0 two buffers (split at the next byte), bits 1-2 timer calls (0, 1, 2 or
//     300), bit 3 the owner writes 700 bytes, bit 4 the owner closes, bit 5 sequence and
//     acknowledgement numbers are offsets from rcv_nxt and snd_una, bit 6 the owner refuses data
//     from now on (bit 7 takes it again);
//   split byte (only with bit 0), 16-bit little-endian length, the datagram.
// The error callback releases the block, as the client does; the run then ends. The queues'
// counts, order and windows are checked after every step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pbuf.h"
#include "tcp.h"

namespace {

using namespace velmor;

void check_failed(const char* what, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : check_failed(#ok, __LINE__))

struct Owner {
  tcp_pcb* pcb = nullptr;
  bool refuse = false;
};

tcp_err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, tcp_err_t) {
  auto* o = static_cast<Owner*>(arg);
  if (!p) return TCP_OK;
  if (o->refuse) return TCP_ERR_NOMEM;
  tcp_recved(pcb, p->tot_len);
  pbuf_free(p);
  return TCP_OK;
}

void on_err(void* arg, tcp_err_t) {
  auto* o = static_cast<Owner*>(arg);
  check(o->pcb->state == CLOSED);
  tcp_close(o->pcb);  // releases a CLOSED block
  o->pcb = nullptr;
}

tcp_err_t on_accept(void*, tcp_pcb*, tcp_err_t) { return TCP_OK; }

unsigned count_bufs(const tcp_seg* s) {
  unsigned n = 0;
  for (; s; s = s->next) n += pbuf_clen(s->buf);
  return n;
}

void check_block(const tcp_pcb* p) {
  check(p->rcv_wnd <= TCP_WND);
  // A FIN that rides on a data segment takes no send space but is counted when acknowledged; no
  // write follows a FIN.
  check(p->snd_space <= TCP_SND_BUF + ((p->flags & TF_FIN_QUEUED) ? 1 : 0));
  check(p->snd_queuelen == count_bufs(p->unsent) + count_bufs(p->unacked));
  for (const tcp_seg* s = p->unacked; s && s->next; s = s->next)
    check(tcp_seq_lt(tcph_seqno(s->hdr), tcph_seqno(s->next->hdr)));
  const uint32_t right = p->rcv_nxt + p->rcv_wnd;
  for (const tcp_seg* s = p->ooseq; s; s = s->next) {
    const uint32_t seq = tcph_seqno(s->hdr);
    check(tcp_seq_gt(seq, p->rcv_nxt));
    check(s->buf->tot_len == s->len);
    if (s->next) check(tcp_seq_leq(seq + s->len, tcph_seqno(s->next->hdr)));
    else check(tcp_seq_leq(seq + s->len, right + 1));
  }
}

// The peer's segment for the block's set-up: 16-byte header, host numbers.
void feed(Owner& o, uint32_t seq, uint32_t ack, uint8_t flags, const std::vector<uint8_t>& opts = {}) {
  std::vector<uint8_t> s(16 + opts.size());
  put_be32(s.data(), seq);
  put_be32(s.data() + 4, ack);
  put_be16(s.data() + 8, static_cast<uint16_t>(((4 + opts.size() / 4) << 12) | flags));
  put_be16(s.data() + 10, 3015);
  if (!opts.empty()) std::memcpy(s.data() + 16, opts.data(), opts.size());
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(s.size()), PBUF_INLINE);
  std::memcpy(p->payload, s.data(), s.size());
  tcp_input(p, o.pcb);
}

void write(Owner& o, size_t n) {
  std::vector<uint8_t> bytes(n, 0x42);
  tcp_write(o.pcb, bytes.data(), static_cast<uint16_t>(n), TCP_WRITE_COPY);
}

// Brings the block into one of the states, through the real operations.
void set_up(Owner& o, uint8_t which) {
  const std::vector<uint8_t> syn_opts = {2, 4, 5, 0x8c, 1, 3, 3, 6};
  switch (which % 10) {
    case 0:  // CLOSED
      return;
    case 1:
      o.pcb->state = LISTEN;
      return;
    case 2:
      tcp_connect(o.pcb, nullptr);
      return;
    default:
      break;
  }
  o.pcb->state = LISTEN;
  feed(o, 999, 0, TCP_SYN, syn_opts);  // SYN_RCVD
  if (which % 10 == 3 || !o.pcb) return;
  feed(o, 1000, o.pcb->snd_nxt, TCP_ACK);  // ESTABLISHED
  if (!o.pcb) return;
  o.pcb->flags |= TF_NO_NAGLE;
  switch (which % 10) {
    case 5:  // data both ways in flight
      write(o, 3000);
      tcp_output(o.pcb);
      feed(o, 1000, o.pcb->snd_una, TCP_ACK | TCP_PSH);
      break;
    case 6:  // FIN_WAIT_1
      tcp_close(o.pcb);
      break;
    case 7:  // FIN_WAIT_2
      tcp_close(o.pcb);
      feed(o, 1000, o.pcb->snd_nxt, TCP_ACK);
      break;
    case 8:  // CLOSE_WAIT
      feed(o, 1000, o.pcb->snd_nxt, TCP_ACK | TCP_FIN);
      break;
    case 9:  // LAST_ACK
      feed(o, 1000, o.pcb->snd_nxt, TCP_ACK | TCP_FIN);
      if (o.pcb) tcp_close(o.pcb);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Owner o;
  o.pcb = tcp_new();
  tcp_arg(o.pcb, &o);
  tcp_recv(o.pcb, on_recv);
  tcp_err(o.pcb, on_err);
  tcp_accept(o.pcb, on_accept);
  tcp_outputfunc(o.pcb, [](tcp_pcb*, pbuf* p) {
    check(p->tot_len >= 16);
    return TCP_OK;
  });
  set_up(o, data[0]);
  ++data;
  --size;

  while (o.pcb && size >= 3) {
    const uint8_t control = data[0];
    size_t header = 3, split = 0;
    if (control & 1) {
      split = data[1];
      header = 4;
      if (size < header) break;
    }
    size_t length = static_cast<size_t>(data[header - 2] | data[header - 1] << 8);
    data += header;
    size -= header;
    if (length > size) length = size;
    if (control & 0x40) o.refuse = true;
    if (control & 0x80) o.refuse = false;

    std::vector<uint8_t> bytes(data, data + length);
    data += length;
    size -= length;
    if ((control & 0x20) && bytes.size() >= 8) {
      put_be32(bytes.data(), get_be32(bytes.data()) + o.pcb->rcv_nxt);
      put_be32(bytes.data() + 4, get_be32(bytes.data() + 4) + o.pcb->snd_una);
    }
    pbuf* p = nullptr;
    if (split > 0 && split < bytes.size()) {
      p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(split), PBUF_INLINE);
      pbuf* q = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(bytes.size() - split), PBUF_INLINE);
      std::memcpy(p->payload, bytes.data(), split);
      std::memcpy(q->payload, bytes.data() + split, bytes.size() - split);
      pbuf_cat(p, q);
    } else {
      p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(bytes.size()), PBUF_INLINE);
      if (!bytes.empty()) std::memcpy(p->payload, bytes.data(), bytes.size());
    }
    tcp_input(p, o.pcb);
    if (!o.pcb) break;
    check_block(o.pcb);

    if ((control & 0x08) && o.pcb->state != LISTEN) write(o, 700);
    if (control & 0x10) {
      const bool releases = o.pcb->state == CLOSED || o.pcb->state == LISTEN || o.pcb->state == SYN_SENT;
      tcp_close(o.pcb);
      if (releases) o.pcb = nullptr;
      if (!o.pcb) break;
    }
    static const unsigned kCalls[4] = {0, 1, 2, 300};
    for (unsigned i = kCalls[(control >> 1) & 3]; i > 0 && o.pcb; --i) tcp_tmr(o.pcb);
    if (o.pcb) check_block(o.pcb);
  }
  tcp_pcb_release(o.pcb);
  return 0;
}
