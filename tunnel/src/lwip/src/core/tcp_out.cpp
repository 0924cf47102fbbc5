// Output of the reduced TCP: the owner's bytes become segments on `unsent` (tcp_write), SYN and FIN
// get segments of their own (tcp_enqueue_flags), and tcp_output sends what the peer's window, the
// congestion window and Nagle's rule allow, completing each header and moving sent segments to
// `unacked`. Header-only segments (acknowledgement, keep-alive, window probe, reset) are built and
// released here; retransmission moves segments back to `unsent`. There is no IP layer: the block's
// output function carries each finished segment as one datagram. Runs on the owner's loop thread.
#include <algorithm>
#include <cstring>

#include "inet_chksum.h"
#include "tcp.h"

namespace velmor {

namespace {

constexpr const char* lwtcp_source = "../../src/lwip/src/core/tcp_out";

constexpr uint8_t IP_PROTO_TCP = 6;
// The option bytes, in the order they are written.
constexpr uint8_t kOptMss[4] = {0x02, 0x04, 0x02, 0x18};     // maximum segment size 536
constexpr uint8_t kOptWscale[4] = {0x01, 0x03, 0x03, 0x06};  // NOP, window scale 6

tcp_err_t send_chain(tcp_pcb* pcb, pbuf* p) { return pcb->output_fn ? pcb->output_fn(pcb, p) : TCP_OK; }

void write_checksum(pbuf* p, uint8_t* hdr) {
  tcph_set_chksum(hdr, 0);
  tcph_set_chksum(hdr, lwip_ntohs(ip_chksum_pseudo(p, IP_PROTO_TCP, p->tot_len)));
}

// The window field of a segment without the window-scale option. A window too large for 16 bits
// is announced as 65535, not cut to its low bits (131072 would read as a closed window). SYN-ACKs
// keep the plain cut: their bytes are fixed for the peers.
uint16_t window_field(const tcp_pcb* pcb, bool syn) {
  const uint32_t wnd = pcb->rcv_announced >> pcb->rcv_wscale;
  if (syn) return static_cast<uint16_t>(wnd);
  return static_cast<uint16_t>(std::min<uint32_t>(wnd, 0xFFFF));
}

uint16_t mss_local(const tcp_pcb* pcb) {
  const uint32_t half_peak = pcb->snd_wnd_peak / 2;
  return half_peak ? static_cast<uint16_t>(std::min<uint32_t>(pcb->mss, half_peak)) : pcb->mss;
}

pbuf* last_buf(pbuf* p) {
  while (p->next) p = p->next;
  return p;
}

tcp_seg* last_seg(tcp_seg* seg) {
  while (seg->next) seg = seg->next;
  return seg;
}

// A header-only segment in a new IP-layer buffer: `datalen` bytes of room behind the header.
pbuf* header_segment(uint32_t seqno, uint32_t ackno, uint16_t offset_flags, uint16_t wnd, uint16_t datalen) {
  pbuf* p = pbuf_alloc(PBUF_IP, static_cast<uint16_t>(TCP_HLEN + datalen), PBUF_INLINE);
  if (!p) return nullptr;
  LWTCP_CHECK("check that first pbuf can hold struct tcp_hdr", p->len >= TCP_HLEN);
  uint8_t* h = p->payload;
  tcph_set_seqno(h, seqno);
  tcph_set_ackno(h, ackno);
  tcph_set_offset_flags(h, offset_flags);
  tcph_set_wnd(h, wnd);
  tcph_set_chksum(h, 0);
  tcph_set_urgp(h, 0);
  return p;
}

// Checksums a header-only segment, hands it over and releases it.
tcp_err_t send_header_only(tcp_pcb* pcb, pbuf* p) {
  write_checksum(p, p->payload);
  const tcp_err_t err = send_chain(pcb, p);
  pbuf_free(p);
  return err;
}

// Completes the header of a queued segment and hands its chain to the output function.
tcp_err_t output_segment(tcp_seg* seg, tcp_pcb* pcb) {
  uint8_t* h = seg->hdr;
  tcph_set_ackno(h, pcb->rcv_nxt);
  if (seg->opt_flags & SEG_OPT_WSCALE)
    tcph_set_wnd(h, static_cast<uint16_t>(pcb->rcv_announced));  // not scaled in the segment that offers scaling
  else
    tcph_set_wnd(h, window_field(pcb, tcph_flags(h) & TCP_SYN));
  pcb->rcv_right_edge = pcb->rcv_nxt + pcb->rcv_announced;
  uint8_t* opts = h + TCP_HLEN;
  if (seg->opt_flags & SEG_OPT_MSS) {
    std::memcpy(opts, kOptMss, sizeof kOptMss);
    opts += sizeof kOptMss;
  }
  if (seg->opt_flags & SEG_OPT_WSCALE) std::memcpy(opts, kOptWscale, sizeof kOptWscale);

  if (pcb->rto_timer < 0) pcb->rto_timer = 0;
  if (pcb->rtt_start == 0) {
    pcb->rtt_start = pcb->ticks;
    pcb->rtt_seq = tcph_seqno(h);
  }
  // The payload begins at the header again, whatever the output function left.
  pbuf_header(seg->buf, static_cast<int16_t>(seg->buf->payload - h));
  write_checksum(seg->buf, h);
  return send_chain(pcb, seg->buf);
}

// Links a sent segment into unacked in sequence order; `tail` is the last segment there.
void queue_unacked(tcp_pcb* pcb, tcp_seg* seg, tcp_seg** tail) {
  seg->next = nullptr;
  if (!pcb->unacked) {
    pcb->unacked = *tail = seg;
  } else if (tcp_seq_lt(tcph_seqno(seg->hdr), tcph_seqno((*tail)->hdr))) {
    // A retransmitted segment goes back to its place.
    tcp_seg** cur = &pcb->unacked;
    while (*cur && tcp_seq_lt(tcph_seqno((*cur)->hdr), tcph_seqno(seg->hdr))) cur = &(*cur)->next;
    seg->next = *cur;
    *cur = seg;
  } else {
    (*tail)->next = seg;
    *tail = seg;
  }
}

}  // namespace

void tcp_outputfunc(tcp_pcb* pcb, tcp_output_fn fn) { pcb->output_fn = fn; }

pbuf* tcp_alloc_seg_buffer(int layer, uint16_t length, uint16_t max_length, uint16_t* oversize, const tcp_pcb* pcb,
                           uint8_t apiflags, bool first_seg) {
  uint16_t alloc = length;
  if (length < max_length &&
      ((apiflags & TCP_WRITE_MORE) ||
       (!(pcb->flags & TF_NO_NAGLE) && (!first_seg || pcb->unsent || pcb->unacked))))
    alloc = static_cast<uint16_t>(std::min<uint32_t>(max_length, uint32_t{length} + TCP_OVERSIZE));
  pbuf* p = pbuf_alloc(layer, alloc, PBUF_INLINE);
  if (!p) return nullptr;
  LWTCP_CHECK("need unchained pbuf", p->next == nullptr);
  *oversize = static_cast<uint16_t>(p->len - length);
  p->len = p->tot_len = length;
  return p;
}

tcp_seg* tcp_make_segment(pbuf* p, uint8_t flags, uint32_t seqno, uint8_t optflags) {
  void* block = lwtcp_malloc(sizeof(tcp_seg));
  if (!block) {
    pbuf_free(p);
    return nullptr;
  }
  auto* seg = new (block) tcp_seg;
  seg->opt_flags = optflags;
  seg->buf = p;
  const uint16_t optlen = tcp_seg_optlen(optflags);
  LWTCP_CHECK("p->tot_len >= optlen", p->tot_len >= optlen);
  seg->len = static_cast<uint16_t>(p->tot_len - optlen);
  if (pbuf_header(p, TCP_HLEN)) {
    tcp_seg_free(seg);
    return nullptr;
  }
  seg->hdr = p->payload;
  tcph_set_seqno(seg->hdr, seqno);
  tcph_set_ackno(seg->hdr, 0);
  tcph_set_offset_flags(seg->hdr, static_cast<uint16_t>(((TCP_HDRLEN_BASE + optlen / 4) << 12) | flags));
  tcph_set_wnd(seg->hdr, 0);
  tcph_set_chksum(seg->hdr, 0);
  tcph_set_urgp(seg->hdr, 0);
  return seg;
}

namespace {

// A write that could not queue everything queues nothing.
tcp_err_t write_failed(tcp_pcb* pcb, pbuf* concat_p, tcp_seg* queue) {
  pcb->flags |= TF_OUTPUT_RETRY;
  pbuf_free(concat_p);
  tcp_segs_free(queue);
  return TCP_ERR_NOMEM;
}

}  // namespace

tcp_err_t tcp_write(tcp_pcb* pcb, const void* arg, uint16_t len, uint8_t apiflags) {
  const uint16_t mss_max = mss_local(pcb);
  LWTCP_CHECK("tcp_write: arg == NULL (programmer violates API)", arg != nullptr);
  const auto* data = static_cast<const uint8_t*>(arg);
  if (pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT && pcb->state != SYN_SENT && pcb->state != SYN_RCVD)
    return TCP_ERR_NOTCONN;
  if (len == 0) return TCP_OK;
  if (len > pcb->snd_space || pcb->snd_queuelen >= TCP_SND_QUEUELEN) {
    pcb->flags |= TF_OUTPUT_RETRY;
    return TCP_ERR_NOMEM;
  }
  if (pcb->snd_queuelen != 0)
    LWTCP_CHECK("tcp_write: pbufs on queue => at least one queue non-empty", pcb->unacked || pcb->unsent);
  else
    LWTCP_CHECK("tcp_write: no pbufs on queue => both queues empty", !pcb->unacked && !pcb->unsent);

  uint16_t pos = 0;
  uint32_t queuelen = pcb->snd_queuelen;
  tcp_seg* last_unsent = nullptr;
  uint16_t oversize = pcb->unsent_oversize;
  uint16_t oversize_used = 0;
  pbuf* concat_p = nullptr;  // chained onto the last unsent segment at commit
  uint16_t concat_len = 0;
  tcp_seg* queue = nullptr;  // the new segments
  tcp_seg* prev_seg = nullptr;
  uint16_t extendlen = 0;

  // Fill the end of the last unsent segment first: its spare bytes, then one more buffer up to
  // mss_local.
  if (pcb->unsent) {
    last_unsent = last_seg(pcb->unsent);
    const uint16_t used = static_cast<uint16_t>(last_unsent->len + tcp_seg_optlen(last_unsent->opt_flags));
    // The SYN-ACK sets the peer's window peak, and with it mss_local, below the size of segments
    // queued in SYN_SENT when it is small: such a segment is left as it is, not a failed check.
    uint16_t space = static_cast<uint16_t>(mss_max < used ? 0 : mss_max - used);
    if (oversize > space) oversize = space;
    if (oversize > 0) {
      oversize_used = std::min(oversize, len);
      pos = oversize_used;
      oversize = static_cast<uint16_t>(oversize - oversize_used);
      space = static_cast<uint16_t>(space - oversize_used);
    }
    if (pos < len && space > 0 && last_unsent->len > 0) {
      LWTCP_CHECK("oversize == 0", oversize == 0);
      uint16_t seglen = std::min<uint16_t>(space, static_cast<uint16_t>(len - pos));
      if (apiflags & TCP_WRITE_COPY) {
        concat_p = tcp_alloc_seg_buffer(PBUF_RAW, seglen, space, &oversize, pcb, apiflags, true);
        if (concat_p) std::memcpy(concat_p->payload, data + pos, seglen);
      } else {
        concat_p = pbuf_alloc(PBUF_RAW, seglen, PBUF_FIXED_REF);
        if (concat_p) concat_p->payload = const_cast<uint8_t*>(data + pos);
      }
      if (!concat_p) return write_failed(pcb, nullptr, nullptr);
      pos = static_cast<uint16_t>(pos + seglen);
      concat_len = seglen;
      queuelen += pbuf_clen(concat_p);
    }
  } else {
    LWTCP_CHECK("unsent_oversize mismatch (pcb->unsent is NULL)", pcb->unsent_oversize == 0);
  }

  // The rest becomes new segments of at most mss_local data bytes.
  while (pos < len) {
    const uint16_t seglen = std::min<uint16_t>(static_cast<uint16_t>(len - pos), mss_max);
    pbuf* p = nullptr;
    if (apiflags & TCP_WRITE_COPY) {
      p = tcp_alloc_seg_buffer(PBUF_TRANSPORT, seglen, mss_max, &oversize, pcb, apiflags, queue == nullptr);
      if (!p) return write_failed(pcb, concat_p, queue);
      LWTCP_CHECK("tcp_write: check that first pbuf can hold the complete seglen", p->len >= seglen);
      std::memcpy(p->payload, data + pos, seglen);
    } else {
      pbuf* ref = pbuf_alloc(PBUF_RAW, seglen, PBUF_FIXED_REF);
      if (!ref) return write_failed(pcb, concat_p, queue);
      ref->payload = const_cast<uint8_t*>(data + pos);
      oversize = 0;
      p = pbuf_alloc(PBUF_TRANSPORT, 0, PBUF_INLINE);
      if (!p) {
        pbuf_free(ref);
        return write_failed(pcb, concat_p, queue);
      }
      pbuf_cat(p, ref);
    }
    queuelen += pbuf_clen(p);
    if (queuelen > TCP_SND_QUEUELEN) {
      pbuf_free(p);
      return write_failed(pcb, concat_p, queue);
    }
    tcp_seg* seg = tcp_make_segment(p, 0, pcb->snd_buffered + pos, 0);
    if (!seg) return write_failed(pcb, concat_p, queue);
    if (!queue)
      queue = seg;
    else
      prev_seg->next = seg;
    prev_seg = seg;
    pos = static_cast<uint16_t>(pos + seglen);
  }

  // Commit: nothing below can fail.
  if (oversize_used > 0) {
    pbuf* p = last_buf(last_unsent->buf);
    std::memcpy(p->payload + p->len, data, oversize_used);
    for (pbuf* q = last_unsent->buf; q; q = q->next) q->tot_len = static_cast<uint16_t>(q->tot_len + oversize_used);
    p->len = static_cast<uint16_t>(p->len + oversize_used);
    last_unsent->len = static_cast<uint16_t>(last_unsent->len + oversize_used);
    extendlen = oversize_used;
  }
  pcb->unsent_oversize = oversize;
  if (concat_p) {
    LWTCP_CHECK("tcp_write: cannot concatenate when pcb->unsent is empty", last_unsent != nullptr);
    pbuf_cat(last_unsent->buf, concat_p);
    last_unsent->len = static_cast<uint16_t>(last_unsent->len + concat_len);
    extendlen = static_cast<uint16_t>(extendlen + concat_len);
  }
  if (last_unsent)
    last_unsent->next = queue;
  else
    pcb->unsent = queue;
  pcb->snd_buffered += len;
  pcb->snd_space -= len;
  pcb->snd_queuelen = static_cast<uint16_t>(queuelen);
  if (pcb->snd_queuelen != 0)
    LWTCP_CHECK("tcp_write: valid queue length", pcb->unacked != nullptr || pcb->unsent != nullptr);

  if (!(apiflags & TCP_WRITE_MORE)) {
    if (queue) {
      LWTCP_CHECK("prev_seg != NULL", prev_seg != nullptr);
      tcph_set_flag(prev_seg->hdr, TCP_PSH);
    } else if (extendlen > 0) {
      tcph_set_flag(last_unsent->hdr, TCP_PSH);
    }
  }
  return TCP_OK;

}

tcp_err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags) {
  LWTCP_CHECK("tcp_enqueue_flags: need either TCP_SYN or TCP_FIN in flags (programmer violates API)",
              (flags & (TCP_SYN | TCP_FIN)) != 0);
  // A FIN is always let past the queue limit.
  if (!(flags & TCP_FIN) && pcb->snd_queuelen >= TCP_SND_QUEUELEN) {
    pcb->flags |= TF_OUTPUT_RETRY;
    return TCP_ERR_NOMEM;
  }
  uint8_t optflags = 0;
  if (flags & TCP_SYN) {
    optflags = SEG_OPT_MSS;
    // The SYN-ACK offers scaling only to a peer that offered it.
    if (pcb->state != SYN_RCVD || (pcb->flags & TF_WSCALE)) optflags |= SEG_OPT_WSCALE;
  }
  const uint16_t optlen = tcp_seg_optlen(optflags);
  if (pcb->snd_space == 0) return TCP_ERR_NOMEM;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, optlen, PBUF_INLINE);
  if (!p) {
    pcb->flags |= TF_OUTPUT_RETRY;
    return TCP_ERR_NOMEM;
  }
  LWTCP_CHECK("tcp_enqueue_flags: check that first pbuf can hold optlen", p->len >= optlen);
  tcp_seg* seg = tcp_make_segment(p, flags, pcb->snd_buffered, optflags);
  if (!seg) {
    pcb->flags |= TF_OUTPUT_RETRY;
    return TCP_ERR_NOMEM;
  }
  LWTCP_CHECK("tcp_enqueue_flags: invalid segment length", seg->len == 0);
  if (!pcb->unsent)
    pcb->unsent = seg;
  else
    last_seg(pcb->unsent)->next = seg;
  pcb->unsent_oversize = 0;
  ++pcb->snd_buffered;
  --pcb->snd_space;
  if (flags & TCP_FIN) pcb->flags |= TF_FIN_QUEUED;
  pcb->snd_queuelen = static_cast<uint16_t>(pcb->snd_queuelen + pbuf_clen(seg->buf));
  if (pcb->snd_queuelen != 0)
    LWTCP_CHECK("tcp_enqueue_flags: invalid queue length", pcb->unacked != nullptr || pcb->unsent != nullptr);
  return TCP_OK;
}

tcp_err_t tcp_send_fin(tcp_pcb* pcb) {
  if (pcb->unsent) {
    tcp_seg* last = last_seg(pcb->unsent);
    // Not on a retransmission that sits alone on unsent: the FIN goes behind all the data.
    if (!(tcph_flags(last->hdr) & (TCP_SYN | TCP_FIN | TCP_RST)) &&
        tcph_seqno(last->hdr) + last->len == pcb->snd_buffered) {
      // The FIN rides on the last data segment.
      tcph_set_flag(last->hdr, TCP_FIN);
      pcb->flags |= TF_FIN_QUEUED;
      return tcp_output(pcb);
    }
  }
  const tcp_err_t err = tcp_enqueue_flags(pcb, TCP_FIN);
  return err != TCP_OK ? err : tcp_output(pcb);
}

tcp_err_t tcp_send_fin_now(tcp_pcb* pcb) {
  if (!(pcb->flags & TF_FIN_QUEUED) || !pcb->unsent) return TCP_OK;
  const tcp_seg* last = last_seg(pcb->unsent);
  if (!(tcph_flags(last->hdr) & TCP_FIN)) return TCP_OK;  // gone out already
  pbuf* p = tcp_alloc_hdr_only(pcb, 0, tcph_seqno(last->hdr) + last->len);
  if (!p) return TCP_ERR_NOMEM;
  tcph_set_offset_flags(p->payload, (TCP_HDRLEN_BASE << 12) | TCP_ACK | TCP_FIN);
  return send_header_only(pcb, p);
}

tcp_err_t tcp_output(tcp_pcb* pcb) {
  LWTCP_CHECK("don't call tcp_output for listen-pcbs", pcb->state != LISTEN);
  const uint32_t wnd = std::min(pcb->snd_wnd, pcb->cwnd);
  tcp_seg* seg = pcb->unsent;
  auto fits = [&](const tcp_seg* s) { return tcph_seqno(s->hdr) - pcb->snd_una + s->len <= wnd; };

  if ((pcb->flags & TF_ACK_IMMEDIATE) && (!seg || !fits(seg))) return tcp_send_empty_ack(pcb);
  if (!seg) {
    pcb->unsent_oversize = 0;
    pcb->flags &= static_cast<uint16_t>(~TF_OUTPUT_RETRY);
    return TCP_OK;
  }

  tcp_seg* useg = pcb->unacked ? last_seg(pcb->unacked) : nullptr;
  while (seg && fits(seg)) {
    LWTCP_CHECK("RST not expected here!", !(tcph_flags(seg->hdr) & TCP_RST));
    // Nagle's rule: a lone short segment waits while data is unacknowledged.
    if (pcb->unacked && !(pcb->flags & (TF_NO_NAGLE | TF_IN_RECOVERY)) && !seg->next && seg->len < pcb->mss &&
        pcb->snd_space != 0 && pcb->snd_queuelen < TCP_SND_QUEUELEN &&
        !(pcb->flags & (TF_OUTPUT_RETRY | TF_FIN_QUEUED)))
      break;
    if (pcb->state != SYN_SENT) tcph_set_flag(seg->hdr, TCP_ACK);
    const tcp_err_t err = output_segment(seg, pcb);
    if (err != TCP_OK) {
      pcb->flags |= TF_OUTPUT_RETRY;
      return err;
    }
    pcb->unsent = seg->next;
    if (pcb->state != SYN_SENT) pcb->flags &= static_cast<uint16_t>(~(TF_ACK_PENDING | TF_ACK_IMMEDIATE));
    const uint32_t end = tcph_seqno(seg->hdr) + tcp_seg_seqlen(seg);
    if (tcp_seq_lt(pcb->snd_nxt, end)) pcb->snd_nxt = end;
    if (tcp_seg_seqlen(seg) > 0) {
      queue_unacked(pcb, seg, &useg);
    } else {
      pcb->snd_queuelen = static_cast<uint16_t>(pcb->snd_queuelen - pbuf_clen(seg->buf));
      tcp_seg_free(seg);
    }
    seg = pcb->unsent;
  }
  if (!pcb->unsent) pcb->unsent_oversize = 0;
  pcb->flags &= static_cast<uint16_t>(~TF_OUTPUT_RETRY);
  return TCP_OK;
}

pbuf* tcp_alloc_hdr_only(tcp_pcb* pcb, uint16_t datalen, uint32_t seqno) {
  pbuf* p = header_segment(seqno, pcb->rcv_nxt, (TCP_HDRLEN_BASE << 12) | TCP_ACK, window_field(pcb, false), datalen);
  if (p) pcb->rcv_right_edge = pcb->rcv_nxt + pcb->rcv_announced;
  return p;
}

tcp_err_t tcp_send_empty_ack(tcp_pcb* pcb) {
  pbuf* p = tcp_alloc_hdr_only(pcb, 0, pcb->snd_nxt);
  if (!p) {
    // The fast timer tries again.
    pcb->flags |= TF_ACK_PENDING | TF_ACK_IMMEDIATE;
    return TCP_ERR_NOBUF;
  }
  const tcp_err_t err = send_header_only(pcb, p);
  if (err != TCP_OK) {
    pcb->flags |= TF_ACK_PENDING | TF_ACK_IMMEDIATE;
    return err;
  }
  pcb->flags &= static_cast<uint16_t>(~(TF_ACK_PENDING | TF_ACK_IMMEDIATE));
  return TCP_OK;
}

tcp_err_t tcp_keepalive(tcp_pcb* pcb) {
  pbuf* p = tcp_alloc_hdr_only(pcb, 0, pcb->snd_nxt - 1);
  if (!p) return TCP_ERR_NOMEM;
  return send_header_only(pcb, p);
}

tcp_err_t tcp_zero_window_probe(tcp_pcb* pcb) {
  tcp_seg* seg = pcb->unacked ? pcb->unacked : pcb->unsent;
  if (!seg) return TCP_OK;
  const bool is_fin = (tcph_flags(seg->hdr) & TCP_FIN) && seg->len == 0;
  pbuf* p = tcp_alloc_hdr_only(pcb, is_fin ? 0 : 1, tcph_seqno(seg->hdr));
  if (!p) return TCP_ERR_NOMEM;
  if (is_fin) {
    // Stands for the FIN.
    tcph_set_offset_flags(p->payload, (TCP_HDRLEN_BASE << 12) | TCP_ACK | TCP_FIN);
  } else {
    // One byte: the segment's first data byte, behind its header and options.
    p->payload[TCP_HLEN] = 0;
    pbuf_copy_partial(seg->buf, p->payload + TCP_HLEN, 1, static_cast<uint16_t>(seg->buf->tot_len - seg->len));
  }
  return send_header_only(pcb, p);
}

// Resets are composed and released, not sent: the routine has no block, hence no output function,
// and the peers rely on their own time-outs.
void tcp_rst(uint32_t seqno, uint32_t ackno) {
  pbuf* p = header_segment(seqno, ackno, (TCP_HDRLEN_BASE << 12) | TCP_RST | TCP_ACK, TCP_RST_WINDOW, 0);
  if (!p) return;
  write_checksum(p, p->payload);
  pbuf_free(p);
}

void tcp_rexmit_rto(tcp_pcb* pcb) {
  if (!pcb->unacked) return;
  last_seg(pcb->unacked)->next = pcb->unsent;
  pcb->unsent = pcb->unacked;
  pcb->unacked = nullptr;
  ++pcb->retransmits;
  pcb->rtt_start = 0;
  tcp_output(pcb);
}

void tcp_rexmit(tcp_pcb* pcb) {
  if (!pcb->unacked) return;
  tcp_seg* seg = pcb->unacked;
  pcb->unacked = seg->next;
  tcp_seg** cur = &pcb->unsent;
  while (*cur && tcp_seq_lt(tcph_seqno((*cur)->hdr), tcph_seqno(seg->hdr))) cur = &(*cur)->next;
  seg->next = *cur;
  *cur = seg;
  if (!seg->next) pcb->unsent_oversize = 0;
  ++pcb->retransmits;
  pcb->rtt_start = 0;
}

void tcp_rexmit_fast(tcp_pcb* pcb) {
  if (!pcb->unacked || (pcb->flags & TF_IN_RECOVERY)) return;
  tcp_rexmit(pcb);
  pcb->ssthresh = std::max<uint32_t>(std::min(pcb->cwnd, pcb->snd_wnd) / 2, 2u * pcb->mss);
  pcb->cwnd = pcb->ssthresh + 3u * pcb->mss;
  pcb->flags |= TF_IN_RECOVERY;
}

}  // namespace velmor
