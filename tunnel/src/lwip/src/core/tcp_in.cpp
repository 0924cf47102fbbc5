// Input of the reduced TCP: one received segment and the block it belongs to (there is no lookup).
// The header is decoded, TIME_WAIT and LISTEN are handled on their own, the other states run the
// state machine and tcp_receive (acknowledgements, congestion control, round-trip estimate, data
// ordering, the out-of-order queue, delayed acknowledgements); then the owner hears of what the
// segment brought, in a fixed order, and tcp_output sends what is due.
//
// Nothing a peer sends ends the process: malformed headers, segments for a CLOSED block and data
// too far behind rcv_nxt are dropped before any consistency check. A callback that releases the
// block returns TCP_ERR_ABORTED, and input touches the block no more; err_cb is always the last
// thing input does with a block.
//
// Options may begin in the first buffer of the chain and continue in the second: bytes below
// tcphdr_opt1len lie behind the 16 fixed header bytes, the others at in_opt2. Options already
// applied stay applied when the reading stops early. Runs on the owner's loop thread.
#include <algorithm>

#include "tcp.h"

namespace velmor {

namespace {

constexpr const char* lwtcp_source = "../../src/lwip/src/core/tcp_in";

// Data further behind rcv_nxt than this is not trimmed but dropped.
constexpr uint32_t kMaxTrimOffset = 32766;

constexpr uint8_t OPT_END = 0;
constexpr uint8_t OPT_NOP = 1;
constexpr uint8_t OPT_MSS = 2;
constexpr uint8_t OPT_WSCALE = 3;
constexpr uint8_t OPT_LEN_MSS = 4;
constexpr uint8_t OPT_LEN_WSCALE = 3;

}  // namespace

uint8_t tcp_opt_byte(tcp_pcb* pcb) {
  const uint16_t i = pcb->opt_index++;
  if (!pcb->in_opt2 || i < pcb->tcphdr_opt1len) return pcb->in_hdr[TCP_HLEN + i];
  return pcb->in_opt2[i - pcb->tcphdr_opt1len];
}

void tcp_parse_options(tcp_pcb* pcb) {
  const uint8_t hdrlen = tcph_hdrlen(pcb->in_hdr);
  if (hdrlen <= TCP_HDRLEN_BASE) return;
  const uint16_t max_c = static_cast<uint16_t>((hdrlen - TCP_HDRLEN_BASE) * 4);
  // Every byte read lies below max_c: a length byte past the options ends the reading.
  for (pcb->opt_index = 0; pcb->opt_index < max_c;) {
    const uint8_t kind = tcp_opt_byte(pcb);
    if (kind == OPT_END) return;
    if (kind == OPT_NOP) continue;
    if (pcb->opt_index >= max_c) return;
    const uint8_t len = tcp_opt_byte(pcb);
    switch (kind) {
      case OPT_MSS:
        if (len != OPT_LEN_MSS || pcb->opt_index + 2 > max_c) return;
        // The peer's value is read and not used.
        tcp_opt_byte(pcb);
        tcp_opt_byte(pcb);
        pcb->mss = TCP_MSS_PEER;
        break;
      case OPT_WSCALE: {
        if (len != OPT_LEN_WSCALE || pcb->opt_index + 1 > max_c) return;
        const uint8_t shift = tcp_opt_byte(pcb);
        if (pcb->in_flags & TCP_SYN) {
          pcb->snd_wscale = shift > TCP_WSCALE_MAX ? TCP_WSCALE_MAX : shift;
          pcb->rcv_wscale = TCP_WSCALE_OWN;
          pcb->flags |= TF_WSCALE;
        }
        break;
      }
      default:
        if (len < 2) return;
        pcb->opt_index = static_cast<uint16_t>(pcb->opt_index + len - 2);
    }
  }
}


namespace {

uint16_t seg_flags(const tcp_seg* seg) { return tcph_flags(seg->hdr); }
uint32_t seg_seqno(const tcp_seg* seg) { return tcph_seqno(seg->hdr); }

uint16_t inseg_tcplen(const tcp_pcb* pcb) {
  return static_cast<uint16_t>(pcb->inseg.len + ((seg_flags(&pcb->inseg) & (TCP_SYN | TCP_FIN)) ? 1 : 0));
}

// Cuts a segment to `len` data bytes.
void cut_segment(tcp_seg* seg, uint32_t len) {
  seg->len = static_cast<uint16_t>(len);
  pbuf_realloc(seg->buf, seg->len);
}

// Releases what input still holds of the segment under processing.
void input_finish(tcp_pcb* pcb) {
  pbuf_free(pcb->inseg.buf);
  pcb->inseg.buf = nullptr;
  pbuf_free(pcb->in_data);
  pcb->in_data = nullptr;
  pcb->in_hdr = nullptr;
  pcb->in_opt2 = nullptr;
}

// The reset and the completed close: input is done with the block, it goes to CLOSED, then the
// owner hears of it (and may release the block).
void input_end(tcp_pcb* pcb, tcp_err_t err, bool report) {
  input_finish(pcb);
  tcp_err_fn errf = pcb->err_cb;
  void* arg = pcb->cb_arg;
  tcp_pcb_remove(pcb);
  if (report && errf) errf(arg, err);
}

void input_abort(tcp_pcb* pcb) {
  input_finish(pcb);
  tcp_abort(pcb);
}

// Links `cseg` in front of `next` in ooseq, resolving overlaps with what follows.
void tcp_ooseq_insert(tcp_seg* cseg, tcp_seg* next) {
  if (seg_flags(cseg) & TCP_FIN) {
    tcp_segs_free(next);
    next = nullptr;
  } else {
    const uint32_t cend = seg_seqno(cseg) + cseg->len;
    while (next && tcp_seq_geq(cend, seg_seqno(next) + next->len)) {
      tcp_seg* old = next;
      next = next->next;
      if (seg_flags(old) & TCP_FIN) {
        // Nothing is taken beyond the peer's FIN.
        tcph_set_flag(cseg->hdr, TCP_FIN);
        tcp_seg_free(old);
        tcp_segs_free(next);
        next = nullptr;
        break;
      }
      tcp_seg_free(old);
    }
    if (next && tcp_seq_gt(cend, seg_seqno(next))) cut_segment(cseg, seg_seqno(next) - seg_seqno(cseg));
  }
  cseg->next = next;
}

void receive_ack(tcp_pcb* pcb) {
  // Window update (RFC 793).
  const uint32_t old_edge = pcb->snd_wl2 + pcb->snd_wnd;
  const uint32_t new_wnd = uint32_t{tcph_wnd(pcb->in_hdr)} << pcb->snd_wscale;
  if (tcp_seq_lt(pcb->snd_wl1, pcb->in_seq) || (pcb->snd_wl1 == pcb->in_seq && tcp_seq_lt(pcb->snd_wl2, pcb->in_ack)) ||
      (pcb->snd_wl2 == pcb->in_ack && new_wnd > pcb->snd_wnd)) {
    pcb->snd_wnd = new_wnd;
    pcb->snd_wnd_peak = std::max(pcb->snd_wnd_peak, pcb->snd_wnd);
    pcb->snd_wl1 = pcb->in_seq;
    pcb->snd_wl2 = pcb->in_ack;
    if (pcb->snd_wnd == 0) {
      if (pcb->persist_step == 0) {
        pcb->persist_ticks = 0;
        pcb->persist_step = 1;
      }
    } else {
      pcb->persist_step = 0;
    }
  }

  if (tcp_seq_leq(pcb->in_ack, pcb->snd_una)) {
    pcb->acked_now = 0;
    if (pcb->tcplen == 0 && old_edge == pcb->snd_wl2 + pcb->snd_wnd && pcb->rto_timer >= 0 &&
        pcb->in_ack == pcb->snd_una) {
      if (pcb->dup_acks < 255) ++pcb->dup_acks;
      if (pcb->dup_acks == 3) {
        tcp_rexmit_fast(pcb);
      } else if (pcb->dup_acks > 3 && pcb->cwnd + pcb->mss > pcb->cwnd) {
        pcb->cwnd += pcb->mss;
      }
    } else {
      pcb->dup_acks = 0;
    }
  } else if (tcp_seq_leq(pcb->in_ack, pcb->snd_nxt)) {
    if (pcb->flags & TF_IN_RECOVERY) {
      pcb->flags &= static_cast<uint16_t>(~TF_IN_RECOVERY);
      pcb->cwnd = pcb->ssthresh;
    }
    pcb->retransmits = 0;
    pcb->rto = (pcb->srtt8 >> 3) + pcb->rttvar4;
    pcb->acked_now = pcb->in_ack - pcb->snd_una;
    pcb->snd_space += pcb->acked_now;
    pcb->dup_acks = 0;
    pcb->snd_una = pcb->in_ack;
    // Counted per acknowledgement (RFC 5681): slow start below ssthresh, else congestion avoidance.
    const uint32_t grown = pcb->cwnd < pcb->ssthresh ? pcb->cwnd + pcb->mss
                                                      : pcb->cwnd + uint32_t{pcb->mss} * pcb->mss / std::max<uint32_t>(pcb->cwnd, 1);
    if (grown > pcb->cwnd) pcb->cwnd = grown;
    while (pcb->unacked && tcp_seq_leq(seg_seqno(pcb->unacked) + tcp_seg_seqlen(pcb->unacked), pcb->in_ack)) {
      tcp_seg* next = pcb->unacked;
      pcb->unacked = next->next;
      LWTCP_CHECK("pcb->snd_queuelen >= pbuf_clen(next->p)", pcb->snd_queuelen >= pbuf_clen(next->buf));
      pcb->snd_queuelen = static_cast<uint16_t>(pcb->snd_queuelen - pbuf_clen(next->buf));
      if ((seg_flags(next) & TCP_FIN) && pcb->acked_now) --pcb->acked_now;  // a FIN is no sent data
      tcp_seg_free(next);
    }
    if (pcb->snd_queuelen != 0)
      LWTCP_CHECK("tcp_receive: valid queue length", pcb->unacked != nullptr || pcb->unsent != nullptr);
    pcb->rto_timer = pcb->unacked ? 0 : -1;
    pcb->poll_ticks = 0;
  } else {
    pcb->acked_now = 0;
    tcp_send_empty_ack(pcb);
  }

  // Segments a time-out moved back to unsent may be acknowledged already.
  while (pcb->unsent && tcp_seq_leq(seg_seqno(pcb->unsent) + tcp_seg_seqlen(pcb->unsent), pcb->in_ack) &&
         tcp_seq_leq(pcb->in_ack, pcb->snd_nxt)) {
    tcp_seg* next = pcb->unsent;
    pcb->unsent = next->next;
    if (!pcb->unsent) pcb->unsent_oversize = 0;
    LWTCP_CHECK("pcb->snd_queuelen >= pbuf_clen(next->p)", pcb->snd_queuelen >= pbuf_clen(next->buf));
    pcb->snd_queuelen = static_cast<uint16_t>(pcb->snd_queuelen - pbuf_clen(next->buf));
    if ((seg_flags(next) & TCP_FIN) && pcb->acked_now) --pcb->acked_now;
    tcp_seg_free(next);
  }

  // Round-trip sample (RFC 6298, gains 1/8 and 1/4, in slow ticks).
  if (pcb->rtt_start != 0 && tcp_seq_lt(pcb->rtt_seq, pcb->in_ack)) {
    int32_t m = static_cast<int16_t>(pcb->ticks - pcb->rtt_start);
    m -= pcb->srtt8 >> 3;
    pcb->srtt8 = static_cast<int16_t>(pcb->srtt8 + m);
    if (m < 0) m = -m;
    m -= pcb->rttvar4 >> 2;
    pcb->rttvar4 = static_cast<int16_t>(pcb->rttvar4 + m);
    pcb->rto = (pcb->srtt8 >> 3) + pcb->rttvar4;
    pcb->rtt_start = 0;
  }
}

// Queues a copy of the out-of-order segment under processing.
void queue_ooseq(tcp_pcb* pcb) {
  tcp_seg* inseg = &pcb->inseg;
  const uint32_t seqno = pcb->in_seq;
  // Nothing beyond the window is kept: delivery could not take it.
  const uint32_t right = pcb->rcv_nxt + pcb->rcv_wnd;
  if (tcp_seq_gt(seqno + pcb->tcplen, right)) {
    tcph_clear_flag(inseg->hdr, TCP_FIN);
    cut_segment(inseg, right - seqno);
    pcb->tcplen = inseg_tcplen(pcb);
  }
  if (!pcb->ooseq) {
    pcb->ooseq = tcp_seg_copy(inseg);
    if (pcb->ooseq) pcb->ooseq->next = nullptr;
    return;
  }
  tcp_seg* prev = nullptr;
  for (tcp_seg* next = pcb->ooseq; next; prev = next, next = next->next) {
    const uint32_t nseq = seg_seqno(next);
    if (seqno == nseq) {
      if (inseg->len > next->len) {
        tcp_seg* cseg = tcp_seg_copy(inseg);
        if (cseg) {
          if (prev)
            prev->next = cseg;
          else
            pcb->ooseq = cseg;
          tcp_ooseq_insert(cseg, next);
        }
      }
      return;
    }
    if (!prev) {
      if (tcp_seq_lt(seqno, nseq)) {
        tcp_seg* cseg = tcp_seg_copy(inseg);
        if (cseg) {
          pcb->ooseq = cseg;
          tcp_ooseq_insert(cseg, next);
        }
        return;
      }
    } else if (tcp_seq_lt(seg_seqno(prev), seqno) && tcp_seq_lt(seqno, nseq)) {
      tcp_seg* cseg = tcp_seg_copy(inseg);
      if (cseg) {
        if (tcp_seq_gt(seg_seqno(prev) + prev->len, seqno)) cut_segment(prev, seqno - seg_seqno(prev));
        prev->next = cseg;
        tcp_ooseq_insert(cseg, next);
      }
      return;
    }
    if (!next->next && tcp_seq_gt(seqno, nseq)) {
      if (seg_flags(next) & TCP_FIN) return;  // nothing is taken beyond the peer's FIN
      tcp_seg* cseg = tcp_seg_copy(inseg);
      if (cseg) {
        cseg->next = nullptr;
        if (tcp_seq_gt(nseq + next->len, seqno)) cut_segment(next, seqno - nseq);
        next->next = cseg;
      }
      return;
    }
  }
}

void receive_data(tcp_pcb* pcb) {
  if (pcb->tcplen == 0 || pcb->state >= CLOSE_WAIT) {
    if (!tcp_seq_between(pcb->in_seq, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) pcb->flags |= TF_ACK_IMMEDIATE;
    return;
  }
  tcp_seg* inseg = &pcb->inseg;

  // Front trim: bytes already received are cut off.
  if (tcp_seq_between(pcb->rcv_nxt, pcb->in_seq + 1, pcb->in_seq + pcb->tcplen - 1)) {
    const uint32_t off = pcb->rcv_nxt - pcb->in_seq;
    if (off > kMaxTrimOffset) {
      // Not a segment of a sane peer (they send at most 1436 bytes): dropped, acknowledged.
      pcb->flags |= TF_ACK_IMMEDIATE;
      return;
    }
    pbuf* p = inseg->buf;
    LWTCP_CHECK("inseg.p != NULL", p != nullptr);
    LWTCP_CHECK("insane offset!", off < 0x7FFF);
    LWTCP_CHECK("pbuf too short!", p->tot_len >= off);
    uint32_t left = off;
    const uint16_t new_tot_len = static_cast<uint16_t>(p->tot_len - off);
    while (p->len < left) {
      left -= p->len;
      p->tot_len = new_tot_len;
      p->len = 0;
      p = p->next;
    }
    const uint8_t phret = pbuf_header(p, static_cast<int16_t>(-static_cast<int32_t>(left)));
    LWTCP_CHECK("pbuf_header failed", phret == 0);
    inseg->len = static_cast<uint16_t>(inseg->len - off);
    pcb->in_seq = pcb->rcv_nxt;
    tcph_set_seqno(inseg->hdr, pcb->rcv_nxt);
    pcb->tcplen = inseg_tcplen(pcb);
  } else if (tcp_seq_lt(pcb->in_seq, pcb->rcv_nxt)) {
    pcb->flags |= TF_ACK_IMMEDIATE;
  }

  if (!tcp_seq_between(pcb->in_seq, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd - 1)) {
    tcp_send_empty_ack(pcb);
    return;
  }

  if (pcb->in_seq != pcb->rcv_nxt) {
    // Out of order: the duplicate acknowledgement at once, then a copy into ooseq.
    tcp_send_empty_ack(pcb);
    queue_ooseq(pcb);
    return;
  }

  // In order.
  if (pcb->tcplen > pcb->rcv_wnd) {
    tcph_clear_flag(inseg->hdr, TCP_FIN);
    cut_segment(inseg, pcb->rcv_wnd - ((seg_flags(inseg) & TCP_SYN) ? 1 : 0));
    pcb->tcplen = inseg_tcplen(pcb);
    LWTCP_CHECK("tcp_receive: segment not trimmed correctly to rcv_wnd\n", pcb->in_seq + pcb->tcplen == pcb->rcv_nxt + pcb->rcv_wnd);
  }
  if (pcb->ooseq) {
    if (seg_flags(inseg) & TCP_FIN) {
      tcp_segs_free(pcb->ooseq);
      pcb->ooseq = nullptr;
    } else {
      tcp_seg* next = pcb->ooseq;
      while (next && tcp_seq_geq(pcb->in_seq + pcb->tcplen, seg_seqno(next) + tcp_seg_seqlen(next))) {
        if ((seg_flags(next) & TCP_FIN) && !(seg_flags(inseg) & TCP_SYN)) {
          tcph_set_flag(inseg->hdr, TCP_FIN);
          pcb->tcplen = inseg_tcplen(pcb);
        }
        tcp_seg* old = next;
        next = next->next;
        tcp_seg_free(old);
      }
      if (next && tcp_seq_gt(pcb->in_seq + pcb->tcplen, seg_seqno(next))) {
        cut_segment(inseg, seg_seqno(next) - pcb->in_seq - ((seg_flags(inseg) & TCP_SYN) ? 1 : 0));
        pcb->tcplen = inseg_tcplen(pcb);
        LWTCP_CHECK("tcp_receive: segment not trimmed correctly to ooseq queue\n",
                    pcb->in_seq + pcb->tcplen == seg_seqno(next));
      }
      pcb->ooseq = next;
    }
    // A FIN taken over from the queue at the window's very edge waits for the peer's repetition.
    if (pcb->tcplen > pcb->rcv_wnd) {
      tcph_clear_flag(inseg->hdr, TCP_FIN);
      pcb->tcplen = inseg_tcplen(pcb);
    }
  }

  pcb->rcv_nxt += pcb->tcplen;
  LWTCP_CHECK("tcp_receive: tcplen > rcv_wnd\n", pcb->rcv_wnd >= pcb->tcplen);
  pcb->rcv_wnd -= pcb->tcplen;
  tcp_update_rcv_ann_wnd(pcb);
  if (inseg->buf->tot_len > 0) {
    pcb->in_data = inseg->buf;
    inseg->buf = nullptr;
  }
  if (seg_flags(inseg) & TCP_FIN) pcb->in_events |= IN_GOT_FIN;

  // What the queue holds right behind the segment goes along, chained without copying.
  while (pcb->ooseq && seg_seqno(pcb->ooseq) == pcb->rcv_nxt) {
    tcp_seg* cseg = pcb->ooseq;
    const uint32_t seqlen = tcp_seg_seqlen(cseg);
    if (seqlen > pcb->rcv_wnd) {
      // Only a FIN merged in at the window's edge gets here; the peer repeats it.
      tcp_segs_free(pcb->ooseq);
      pcb->ooseq = nullptr;
      break;
    }
    pcb->in_seq = seg_seqno(cseg);
    pcb->rcv_nxt += seqlen;
    LWTCP_CHECK("tcp_receive: ooseq tcplen > rcv_wnd\n", pcb->rcv_wnd >= seqlen);
    pcb->rcv_wnd -= seqlen;
    tcp_update_rcv_ann_wnd(pcb);
    if (cseg->buf->tot_len > 0) {
      if (pcb->in_data)
        pbuf_cat(pcb->in_data, cseg->buf);
      else
        pcb->in_data = cseg->buf;
      cseg->buf = nullptr;
    }
    if (seg_flags(cseg) & TCP_FIN) {
      pcb->in_events |= IN_GOT_FIN;
      if (pcb->state == ESTABLISHED) pcb->state = CLOSE_WAIT;
    }
    pcb->ooseq = cseg->next;
    tcp_seg_free(cseg);
  }

  // Delayed acknowledgement: every second in-order segment is acknowledged at once.
  if (!(pcb->flags & TF_ACK_PENDING)) {
    pcb->flags |= TF_ACK_PENDING;
  } else {
    pcb->flags &= static_cast<uint16_t>(~TF_ACK_PENDING);
    pcb->flags |= TF_ACK_IMMEDIATE;
  }
}

void input_time_wait(tcp_pcb* pcb) {
  if (pcb->in_flags & TCP_RST) return;
  if (pcb->in_flags & TCP_SYN) {
    if (tcp_seq_between(pcb->in_seq, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd)) {
      tcp_rst(pcb->in_ack, pcb->in_seq + pcb->tcplen);
      return;
    }
  } else if (pcb->in_flags & TCP_FIN) {
    pcb->activity_tick = pcb->ticks;  // the TIME_WAIT time-out starts again
  }
  if (pcb->tcplen > 0) {
    pcb->flags |= TF_ACK_IMMEDIATE;
    tcp_output(pcb);
  }
}

// The listening block itself becomes the connection. Takes the chain.
void input_listen(tcp_pcb* pcb, pbuf* p) {
  if (!(pcb->in_flags & TCP_SYN) || (pcb->in_flags & (TCP_RST | TCP_ACK))) {
    if ((pcb->in_flags & TCP_ACK) && !(pcb->in_flags & TCP_RST)) tcp_rst(pcb->in_ack, pcb->in_seq + pcb->tcplen);
    pbuf_free(p);
    pcb->in_hdr = pcb->in_opt2 = nullptr;
    return;
  }
  pcb->state = SYN_RCVD;
  pcb->rcv_nxt = pcb->in_seq + 1;
  pcb->rcv_right_edge = pcb->rcv_nxt;
  pcb->snd_wl1 = pcb->in_seq - 1;
  tcp_parse_options(pcb);
  pcb->snd_wnd = pcb->snd_wnd_peak = pcb->ssthresh = uint32_t{tcph_wnd(pcb->in_hdr)} << pcb->snd_wscale;
  if (tcp_enqueue_flags(pcb, TCP_SYN | TCP_ACK) != TCP_OK) {
    pbuf_free(p);
    pcb->in_hdr = pcb->in_opt2 = nullptr;
    tcp_abandon(pcb, false);
    return;
  }
  tcp_output(pcb);
  pbuf_free(p);
}

}  // namespace

void tcp_trigger_input_pcb_close(tcp_pcb* pcb) { pcb->in_events |= IN_CLOSED; }

void tcp_receive(tcp_pcb* pcb) {
  LWTCP_CHECK("tcp_receive: wrong state", pcb->state >= ESTABLISHED);
  if (pcb->in_flags & TCP_ACK) receive_ack(pcb);
  receive_data(pcb);
}

void tcp_input(pbuf* p, tcp_pcb* pcb) {
  if (!p) return;
  // A block the connection has left (reset, completed close, failed open) takes nothing.
  if (pcb->state == CLOSED || p->len < TCP_HLEN) {
    pbuf_free(p);
    return;
  }
  uint8_t* hdr = p->payload;
  const uint16_t hdr_bytes = static_cast<uint16_t>(tcph_hdrlen(hdr) * 4);
  if (hdr_bytes < TCP_HLEN || hdr_bytes > p->tot_len) {
    pbuf_free(p);
    return;
  }
  const uint16_t optlen = static_cast<uint16_t>(hdr_bytes - TCP_HLEN);
  uint8_t* opt2 = nullptr;
  uint16_t opt1len = optlen;
  if (p->len >= hdr_bytes) {
    pbuf_header(p, static_cast<int16_t>(-hdr_bytes));
  } else {
    // The options continue in the second buffer, which must hold the rest of them.
    opt1len = static_cast<uint16_t>(p->len - TCP_HLEN);
    const uint16_t opt2len = static_cast<uint16_t>(optlen - opt1len);
    if (!p->next || p->next->len < opt2len) {
      pbuf_free(p);
      return;
    }
    pbuf_header(p, -static_cast<int16_t>(TCP_HLEN));
    LWTCP_CHECK("tcphdr_opt1len >= p->len", opt1len >= p->len);
    pbuf_header(p, static_cast<int16_t>(-opt1len));
    LWTCP_CHECK("p->len == 0", p->len == 0);
    opt2 = p->next->payload;
    const uint8_t phret = pbuf_header(p->next, static_cast<int16_t>(-opt2len));
    LWTCP_CHECK("phret == 0", phret == 0);
    p->tot_len = static_cast<uint16_t>(p->tot_len - opt2len);
  }

  // What an earlier input left behind after a callback that aborted without releasing the block.
  input_finish(pcb);
  pcb->in_hdr = hdr;
  pcb->tcphdr_opt1len = opt1len;
  pcb->in_opt2 = opt2;
  pcb->in_seq = tcph_seqno(hdr);
  pcb->in_ack = tcph_ackno(hdr);
  pcb->in_flags = tcph_flags(hdr);
  pcb->tcplen = static_cast<uint16_t>(p->tot_len + ((pcb->in_flags & (TCP_SYN | TCP_FIN)) ? 1 : 0));

  if (pcb->state == TIME_WAIT) {
    input_time_wait(pcb);
    pbuf_free(p);
    pcb->in_hdr = pcb->in_opt2 = nullptr;
    return;
  }
  if (pcb->state == LISTEN) {
    input_listen(pcb, p);
    return;
  }

  if (pcb->in_flags & TCP_PSH) p->flags |= PBUF_PUSHED;
  // Refused data first; while some is still refused a new data segment is dropped unanswered.
  if (pcb->refused_data) {
    if (tcp_process_refused_data(pcb) == TCP_ERR_ABORTED) {
      pbuf_free(p);
      return;
    }
    if (pcb->refused_data && pcb->tcplen > 0) {
      pbuf_free(p);
      pcb->in_hdr = pcb->in_opt2 = nullptr;
      return;
    }
  }
  // Refused data may have closed the block (the default receiver closes on the end of stream).
  if (pcb->state == CLOSED) {
    pbuf_free(p);
    return;
  }
  pcb->inseg.next = nullptr;
  pcb->inseg.buf = p;
  pcb->inseg.len = p->tot_len;
  pcb->inseg.opt_flags = 0;
  pcb->inseg.hdr = hdr;
  pcb->in_data = nullptr;
  pcb->in_events = 0;
  pcb->acked_now = 0;

  if (pcb->in_flags & TCP_RST) {
    const bool acceptable = pcb->state == SYN_SENT ? pcb->in_ack == pcb->snd_nxt
                                                   : tcp_seq_between(pcb->in_seq, pcb->rcv_nxt, pcb->rcv_nxt + pcb->rcv_wnd);
    if (acceptable) {
      pcb->in_events |= IN_RESET;
      pcb->flags &= static_cast<uint16_t>(~TF_ACK_PENDING);
    }
  } else if ((pcb->in_flags & TCP_SYN) && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
    pcb->flags |= TF_ACK_IMMEDIATE;
  } else {
    if (!(pcb->flags & TF_RXCLOSED)) pcb->activity_tick = pcb->ticks;
    pcb->keep_probes_sent = 0;
    tcp_parse_options(pcb);
    switch (pcb->state) {
      case SYN_SENT:
        if ((pcb->in_flags & TCP_ACK) && (pcb->in_flags & TCP_SYN) && pcb->in_ack == pcb->snd_una + 1) {
          ++pcb->snd_space;  // the SYN's byte
          pcb->rcv_nxt = pcb->in_seq + 1;
          pcb->rcv_right_edge = pcb->rcv_nxt;
          pcb->snd_una = pcb->in_ack;
          pcb->snd_wnd = pcb->snd_wnd_peak = uint32_t{tcph_wnd(hdr)} << pcb->snd_wscale;
          pcb->snd_wl1 = pcb->in_seq - 1;
          pcb->state = ESTABLISHED;
          pcb->ssthresh = 10u * pcb->mss;
          pcb->cwnd = std::min<uint32_t>(4u * pcb->mss, std::max<uint32_t>(2u * pcb->mss, 4380));
          LWTCP_CHECK("pcb->snd_queuelen > 0", pcb->snd_queuelen > 0);
          tcp_seg* rseg = pcb->unacked;
          if (rseg) {
            pcb->unacked = rseg->next;
          } else {
            rseg = pcb->unsent;
            pcb->unsent = rseg->next;
          }
          --pcb->snd_queuelen;
          tcp_seg_free(rseg);
          if (pcb->unacked) {
            pcb->rto_timer = 0;
            pcb->retransmits = 0;
          } else {
            pcb->rto_timer = -1;
          }
          if (pcb->connected_cb && pcb->connected_cb(pcb->cb_arg, pcb, TCP_OK) == TCP_ERR_ABORTED) return;
          pcb->flags |= TF_ACK_IMMEDIATE;
        } else if (pcb->in_flags & TCP_ACK) {
          tcp_rst(pcb->in_ack, pcb->in_seq + pcb->tcplen);
        }
        break;
      case SYN_RCVD:
        if (pcb->in_flags & TCP_ACK) {
          if (tcp_seq_between(pcb->in_ack, pcb->snd_una + 1, pcb->snd_nxt)) {
            pcb->state = ESTABLISHED;
            LWTCP_CHECK("pcb->accept != NULL", pcb->accept != nullptr);
            const tcp_err_t err = pcb->accept(pcb->cb_arg, pcb, TCP_OK);
            if (err != TCP_OK) {
              if (err != TCP_ERR_ABORTED) input_abort(pcb);
              return;
            }
            tcp_receive(pcb);
            if (pcb->acked_now > 0) --pcb->acked_now;  // the SYN is no sent data
            pcb->cwnd = std::min<uint32_t>(4u * pcb->mss, std::max<uint32_t>(2u * pcb->mss, 4380));
            if (pcb->in_events & IN_GOT_FIN) {
              pcb->flags |= TF_ACK_IMMEDIATE;
              pcb->state = CLOSE_WAIT;
            }
          } else {
            tcp_rst(pcb->in_ack, pcb->in_seq + pcb->tcplen);
          }
        } else if ((pcb->in_flags & TCP_SYN) && pcb->in_seq == pcb->rcv_nxt - 1) {
          tcp_rexmit(pcb);  // the peer repeated its SYN: so does the block its SYN and ACK
        }
        break;
      case ESTABLISHED:
      case CLOSE_WAIT:
        tcp_receive(pcb);
        if (pcb->in_events & IN_GOT_FIN) {
          pcb->flags |= TF_ACK_IMMEDIATE;
          pcb->state = CLOSE_WAIT;
        }
        break;
      case FIN_WAIT_1:
        tcp_receive(pcb);
        if (pcb->in_events & IN_GOT_FIN) {
          pcb->flags |= TF_ACK_IMMEDIATE;
          if ((pcb->in_flags & TCP_ACK) && pcb->in_ack == pcb->snd_nxt) {
            tcp_pcb_purge(pcb);
            pcb->state = TIME_WAIT;
          } else {
            pcb->state = CLOSING;
          }
        } else if ((pcb->in_flags & TCP_ACK) && pcb->in_ack == pcb->snd_nxt) {
          pcb->state = FIN_WAIT_2;
        }
        break;
      case FIN_WAIT_2:
        tcp_receive(pcb);
        if (pcb->in_events & IN_GOT_FIN) {
          pcb->flags |= TF_ACK_IMMEDIATE;
          tcp_pcb_purge(pcb);
          pcb->state = TIME_WAIT;
        }
        break;
      case CLOSING:
        tcp_receive(pcb);
        if ((pcb->in_flags & TCP_ACK) && pcb->in_ack == pcb->snd_nxt) {
          tcp_pcb_purge(pcb);
          pcb->state = TIME_WAIT;
        }
        break;
      case LAST_ACK:
        tcp_receive(pcb);
        if ((pcb->in_flags & TCP_ACK) && pcb->in_ack == pcb->snd_nxt) pcb->in_events |= IN_CLOSED;
        break;
      default:
        break;
    }
  }

  // Reports to the owner. The received chain is no longer needed: its data, if any, is in_data.
  pbuf_free(pcb->inseg.buf);
  pcb->inseg.buf = nullptr;
  pcb->in_hdr = pcb->in_opt2 = nullptr;
  if (pcb->in_events & IN_RESET) {
    input_end(pcb, TCP_ERR_RESET, true);
    return;
  }
  for (uint32_t left = pcb->acked_now; left > 0;) {
    const uint16_t part = static_cast<uint16_t>(std::min<uint32_t>(left, 0xFFFF));
    left -= part;
    if (pcb->sent_cb && pcb->sent_cb(pcb->cb_arg, pcb, part) == TCP_ERR_ABORTED) return;
  }
  if (pcb->in_events & IN_CLOSED) {
    input_end(pcb, TCP_ERR_CLOSED, !(pcb->flags & TF_RXCLOSED));
    return;
  }
  while (pcb->in_data) {
    pbuf* part = pcb->in_data;
    pbuf* rest = nullptr;
    pbuf_split_64k(part, &rest);
    pcb->in_data = nullptr;
    if (pcb->flags & TF_RXCLOSED) {
      // Data after the owner's close: nobody reads it, the connection is aborted.
      pbuf_free(part);
      pbuf_free(rest);
      input_abort(pcb);
      return;
    }
    const tcp_err_t err = pcb->recv_cb ? pcb->recv_cb(pcb->cb_arg, pcb, part, TCP_OK)
                                       : tcp_recv_null(nullptr, pcb, part, TCP_OK);
    if (err == TCP_ERR_ABORTED) {
      pbuf_free(rest);
      return;
    }
    if (err != TCP_OK) {
      if (rest) pbuf_cat(part, rest);
      LWTCP_CHECK("pcb->refused_data == NULL", pcb->refused_data == nullptr);
      pcb->refused_data = part;
      break;
    }
    pcb->in_data = rest;
  }
  if (pcb->in_events & IN_GOT_FIN) {
    if (pcb->refused_data) {
      pcb->refused_data->flags |= PBUF_FIN_PENDING;  // reported once the data is taken
    } else {
      if (pcb->rcv_wnd != TCP_WND) ++pcb->rcv_wnd;  // the FIN's number is never given back by tcp_recved
      if (pcb->recv_cb && pcb->recv_cb(pcb->cb_arg, pcb, nullptr, TCP_OK) == TCP_ERR_ABORTED) return;
    }
  }
  // The owner closed from a callback with data unread in CLOSE_WAIT: the block is done.
  if (pcb->in_events & IN_CLOSED) {
    input_end(pcb, TCP_ERR_CLOSED, !(pcb->flags & TF_RXCLOSED));
    return;
  }
  tcp_output(pcb);
}

}  // namespace velmor
