// The reduced TCP's control blocks: creation and setup, the active open, the receive window,
// closing and aborting, and the timers the owner drives through tcp_tmr every millisecond (fast tick
// 1 ms, slow tick 2 ms). Also the state names, back-off tables and the queued-segment record.
// Everything runs on the owner's loop thread. A path that reports an error through err_cb is done
// with the block before the call: the owner may release the block from the callback.
#include "tcp.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

namespace velmor {

namespace {

constexpr const char* lwtcp_source = "../../src/lwip/src/core/tcp";

constexpr uint32_t kIssFirst = 6510;
// The only process-wide state of the reduced TCP; a lost addition between two instances is harmless.
std::atomic<uint32_t> g_iss{kIssFirst};

void free_queues(tcp_pcb* pcb) {
  tcp_segs_free(pcb->unsent);
  tcp_segs_free(pcb->unacked);
  tcp_segs_free(pcb->ooseq);
  pcb->unsent = pcb->unacked = pcb->ooseq = nullptr;
  pcb->snd_queuelen = 0;
  pcb->unsent_oversize = 0;
  pcb->rto_timer = -1;
}

// Ends the connection: the queues go, the block is CLOSED, then the owner hears `err` (last, as the
// owner may release the block from the callback). A removed block thus reports once: the slow timer
// stops in CLOSED.
void end_block(tcp_pcb* pcb, bool reset, tcp_err_t err) {
  const uint32_t seqno = pcb->snd_nxt, ackno = pcb->rcv_nxt;
  tcp_err_fn errf = pcb->err_cb;
  void* arg = pcb->cb_arg;
  tcp_pcb_purge(pcb);
  free_queues(pcb);
  if (reset && pcb->state != CLOSED) tcp_rst(seqno, ackno);
  pcb->state = CLOSED;
  pcb->flags &= static_cast<uint16_t>(~(TF_ACK_PENDING | TF_ACK_IMMEDIATE));
  pcb->persist_step = 0;
  if (errf) errf(arg, err);
}

}  // namespace

const char* const tcp_state_str[TCP_STATE_COUNT] = {
    "CLOSED",      "LISTEN",     "SYN_SENT",   "SYN_RCVD", "ESTABLISHED", "FIN_WAIT_1",
    "FIN_WAIT_2",  "CLOSE_WAIT", "CLOSING",    "LAST_ACK", "TIME_WAIT",
};

const uint8_t tcp_backoff[13] = {1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};
const uint8_t tcp_persist_backoff[7] = {3, 6, 12, 24, 48, 96, 120};

const char* tcp_state_name(int state) {
  return state >= 0 && state < TCP_STATE_COUNT ? tcp_state_str[state] : "?";
}

void tcp_seg_free(tcp_seg* seg) {
  if (!seg) return;
  pbuf_free(seg->buf);
  lwtcp_free(seg);
}

void tcp_segs_free(tcp_seg* seg) {
  while (seg) {
    tcp_seg* next = seg->next;
    tcp_seg_free(seg);
    seg = next;
  }
}

tcp_seg* tcp_seg_copy(const tcp_seg* seg) {
  void* block = lwtcp_malloc(sizeof(tcp_seg));
  if (!block) return nullptr;
  auto* copy = new (block) tcp_seg(*seg);
  pbuf_ref(copy->buf);
  return copy;
}

}  // namespace velmor

namespace velmor {

uint32_t tcp_next_iss(const tcp_pcb* pcb) { return g_iss.fetch_add(pcb->ticks) + pcb->ticks; }

void tcp_reset_iss_for_test() { g_iss = kIssFirst; }

tcp_pcb* tcp_alloc() {
  void* block = lwtcp_malloc(sizeof(tcp_pcb));
  if (!block) return nullptr;
  auto* pcb = new (block) tcp_pcb;
  const uint32_t iss = tcp_next_iss(pcb);
  pcb->snd_nxt = pcb->snd_una = pcb->snd_wl2 = pcb->snd_buffered = iss;
  pcb->activity_tick = pcb->ticks;
  pcb->recv_cb = tcp_recv_null;
  pcb->keep_idle_ms = TCP_KEEP_IDLE_MS;
  return pcb;
}

tcp_pcb* tcp_new() { return tcp_alloc(); }

void tcp_arg(tcp_pcb* pcb, void* arg) { pcb->cb_arg = arg; }
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn accept) { pcb->accept = accept; }

void tcp_recv(tcp_pcb* pcb, tcp_recv_fn recv) {
  LWTCP_CHECK("invalid socket state for recv callback", pcb->state != LISTEN);
  pcb->recv_cb = recv;
}

void tcp_sent(tcp_pcb* pcb, tcp_sent_fn sent) {
  LWTCP_CHECK("invalid socket state for sent callback", pcb->state != LISTEN);
  pcb->sent_cb = sent;
}

void tcp_err(tcp_pcb* pcb, tcp_err_fn err) {
  LWTCP_CHECK("invalid socket state for err callback", pcb->state != LISTEN);
  pcb->err_cb = err;
}

void tcp_set_poll(tcp_pcb* pcb, tcp_poll_fn poll, uint8_t interval) {
  LWTCP_CHECK("invalid socket state for poll", pcb->state != LISTEN);
  pcb->poll_cb = poll;
  pcb->poll_interval = interval;
}

tcp_err_t tcp_connect(tcp_pcb* pcb, tcp_connected_fn connected) {
  LWTCP_CHECK("tcp_connect: can only connect from state CLOSED", pcb->state == CLOSED);
  const uint32_t iss = tcp_next_iss(pcb);
  pcb->snd_nxt = iss;
  pcb->snd_una = pcb->snd_buffered = iss - 1;
  pcb->mss = TCP_MSS_DEFAULT;
  pcb->cwnd = 1;
  pcb->ssthresh = 10u * TCP_MSS_DEFAULT;
  pcb->rcv_nxt = 0;
  pcb->rcv_wnd = pcb->rcv_announced = TCP_WND;
  pcb->rcv_right_edge = 0;
  pcb->snd_wnd = TCP_WND;
  pcb->connected_cb = connected;
  const tcp_err_t err = tcp_enqueue_flags(pcb, TCP_SYN);
  if (err != TCP_OK) return err;
  pcb->state = SYN_SENT;
  tcp_output(pcb);
  return TCP_OK;
}

uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb) {
  const uint32_t new_right_edge = pcb->rcv_nxt + pcb->rcv_wnd;
  if (tcp_seq_geq(new_right_edge, pcb->rcv_right_edge + pcb->mss)) {
    pcb->rcv_announced = pcb->rcv_wnd;
    return new_right_edge - pcb->rcv_right_edge;
  }
  pcb->rcv_announced = tcp_seq_gt(pcb->rcv_nxt, pcb->rcv_right_edge) ? 0 : pcb->rcv_right_edge - pcb->rcv_nxt;
  return 0;
}

void tcp_recved(tcp_pcb* pcb, uint16_t len) {
  LWTCP_CHECK("don't call tcp_recved for listen-pcbs", pcb->state != LISTEN);
  // The window is 32 bits wide here: the sum cannot wrap.
  pcb->rcv_wnd += len;
  if (pcb->rcv_wnd > TCP_WND) pcb->rcv_wnd = TCP_WND;
  if (tcp_update_rcv_ann_wnd(pcb) >= TCP_WND_UPDATE_THRESHOLD) {
    pcb->flags |= TF_ACK_IMMEDIATE;
    tcp_output(pcb);
  }
}

tcp_err_t tcp_recv_null(void*, tcp_pcb* pcb, pbuf* p, tcp_err_t) {
  if (p) {
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return TCP_OK;
  }
  return tcp_close(pcb);
}

tcp_err_t tcp_process_refused_data(tcp_pcb* pcb) {
  while (pcb->refused_data) {
    pbuf* refused = pcb->refused_data;
    const bool fin = refused->flags & PBUF_FIN_PENDING;
    pbuf* rest = nullptr;
    pbuf_split_64k(refused, &rest);
    pcb->refused_data = rest;
    const tcp_err_t err = pcb->recv_cb ? pcb->recv_cb(pcb->cb_arg, pcb, refused, TCP_OK)
                                       : tcp_recv_null(nullptr, pcb, refused, TCP_OK);
    if (err == TCP_ERR_ABORTED) return TCP_ERR_ABORTED;
    if (err != TCP_OK) {
      if (rest) pbuf_cat(refused, rest);
      pcb->refused_data = refused;
      return TCP_ERR_PENDING;
    }
    if (fin && !rest) {
      if (pcb->rcv_wnd != TCP_WND) ++pcb->rcv_wnd;
      if (pcb->recv_cb && pcb->recv_cb(pcb->cb_arg, pcb, nullptr, TCP_OK) == TCP_ERR_ABORTED) return TCP_ERR_ABORTED;
    }
  }
  return TCP_OK;
}

void tcp_pcb_purge(tcp_pcb* pcb) {
  if (pcb->state == CLOSED || pcb->state == TIME_WAIT || pcb->state == LISTEN) return;
  pbuf_free(pcb->refused_data);
  pcb->refused_data = nullptr;
  free_queues(pcb);
}

void tcp_pcb_remove(tcp_pcb* pcb) {
  tcp_pcb_purge(pcb);
  if (pcb->state == LISTEN) {
    pcb->state = CLOSED;
    return;
  }
  if (pcb->state != TIME_WAIT && (pcb->flags & TF_ACK_PENDING)) {
    pcb->flags |= TF_ACK_IMMEDIATE;
    tcp_output(pcb);
  }
  pcb->state = CLOSED;
  pcb->persist_step = 0;
  LWTCP_CHECK("unsent segments leaking", pcb->unsent == nullptr);
  LWTCP_CHECK("unacked segments leaking", pcb->unacked == nullptr);
  LWTCP_CHECK("ooseq segments leaking", pcb->ooseq == nullptr);
}

void tcp_pcb_release(tcp_pcb* pcb) {
  if (!pcb) return;
  tcp_segs_free(pcb->unsent);
  tcp_segs_free(pcb->unacked);
  tcp_segs_free(pcb->ooseq);
  pbuf_free(pcb->refused_data);
  pbuf_free(pcb->inseg.buf);
  pbuf_free(pcb->in_data);
  pcb->~tcp_pcb();
  lwtcp_free(pcb);
}

namespace {

tcp_err_t close_common(tcp_pcb* pcb, bool rst_on_unacked_data) {
  if (rst_on_unacked_data && (pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT) &&
      (pcb->refused_data || pcb->rcv_wnd != TCP_WND)) {
    // The owner did not take everything: tell the peer with a reset instead of a FIN.
    LWTCP_CHECK("pcb->flags & TF_RXCLOSED", pcb->flags & TF_RXCLOSED);
    tcp_rst(pcb->snd_nxt, pcb->rcv_nxt);
    tcp_pcb_purge(pcb);
    if (pcb->state == ESTABLISHED)
      pcb->state = TIME_WAIT;
    else
      tcp_trigger_input_pcb_close(pcb);
    return TCP_OK;
  }
  tcp_err_t err = TCP_OK;
  switch (pcb->state) {
    case CLOSED:
    case LISTEN:
    case SYN_SENT:
      tcp_pcb_release(pcb);
      return TCP_OK;
    case SYN_RCVD:
    case ESTABLISHED:
    case CLOSE_WAIT: {
      // A FIN already queued by an earlier close whose output failed is not queued twice; the
      // state moves once the FIN is queued, as the timer sends it.
      err = (pcb->flags & TF_FIN_QUEUED) ? tcp_output(pcb) : tcp_send_fin(pcb);
      if (err != TCP_OK && !(pcb->flags & TF_FIN_QUEUED)) return err;
      pcb->state = pcb->state == CLOSE_WAIT ? LAST_ACK : FIN_WAIT_1;
      if (err == TCP_OK) tcp_output(pcb);
      return err;
    }
    default:
      return TCP_OK;
  }
}

}  // namespace

tcp_err_t tcp_close(tcp_pcb* pcb) {
  if (pcb->state != LISTEN) pcb->flags |= TF_RXCLOSED;
  return close_common(pcb, true);
}

tcp_err_t tcp_shut(tcp_pcb* pcb, bool shut_rx, bool shut_tx) {
  if (pcb->state == LISTEN) return TCP_ERR_NOTCONN;
  if (shut_rx) {
    pcb->flags |= TF_RXCLOSED;
    if (shut_tx) return close_common(pcb, true);
    pbuf_free(pcb->refused_data);
    pcb->refused_data = nullptr;
    return TCP_OK;
  }
  if (shut_tx) {
    if (pcb->state == SYN_RCVD || pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT)
      return close_common(pcb, false);
    return TCP_ERR_NOTCONN;
  }
  return TCP_OK;
}

void tcp_abandon(tcp_pcb* pcb, bool reset) {
  LWTCP_CHECK("don't call tcp_abort/tcp_abandon for listen-pcbs", pcb->state != LISTEN);
  if (pcb->state == TIME_WAIT) {
    tcp_pcb_remove(pcb);
    return;
  }
  end_block(pcb, reset, TCP_ERR_ABORTED);
}

void tcp_abort(tcp_pcb* pcb) { tcp_abandon(pcb, true); }

tcp_err_t tcp_output_if_retry(tcp_pcb* pcb) {
  return (pcb->flags & TF_OUTPUT_RETRY) ? tcp_output(pcb) : TCP_OK;
}

tcp_err_t tcp_fasttmr(tcp_pcb* pcb) {
  if (pcb->flags & TF_ACK_PENDING) {
    pcb->flags |= TF_ACK_IMMEDIATE;
    tcp_output(pcb);
    pcb->flags &= static_cast<uint16_t>(~(TF_ACK_PENDING | TF_ACK_IMMEDIATE));
  }
  if (pcb->refused_data && tcp_process_refused_data(pcb) == TCP_ERR_ABORTED) return TCP_ERR_ABORTED;
  return TCP_OK;
}

void tcp_slowtmr(tcp_pcb* pcb) {
  ++pcb->ticks;
  if (pcb->state == CLOSED || pcb->state == LISTEN) return;
  bool remove = false, reset = false;

  if (pcb->retransmits >= (pcb->state == SYN_SENT ? TCP_SYNMAXRTX : TCP_MAXRTX)) {
    remove = true;
  } else if (pcb->persist_step > 0) {
    const uint8_t period = tcp_persist_backoff[pcb->persist_step - 1];
    if (pcb->persist_ticks < period) ++pcb->persist_ticks;
    if (pcb->persist_ticks >= period && tcp_zero_window_probe(pcb) == TCP_OK) {
      pcb->persist_ticks = 0;
      if (pcb->persist_step < sizeof tcp_persist_backoff) ++pcb->persist_step;
    }
  } else {
    if (pcb->rto_timer >= 0 && pcb->rto_timer < INT32_MAX) ++pcb->rto_timer;
    if (pcb->unacked && pcb->rto_timer >= pcb->rto) {
      // The back-off outgrows 16 bits (1500 << 5): both rto and the timer are 32 bits wide.
      if (pcb->state != SYN_SENT)
        pcb->rto = ((int32_t{pcb->srtt8} >> 3) + pcb->rttvar4) << tcp_backoff[pcb->retransmits];
      pcb->rto_timer = 0;
      const uint32_t eff = std::min(pcb->cwnd, pcb->snd_wnd);
      pcb->ssthresh = std::max<uint32_t>(eff / 2, 2u * pcb->mss);
      pcb->cwnd = pcb->mss;
      tcp_rexmit_rto(pcb);
    }
  }

  const uint32_t idle = pcb->ticks - pcb->activity_tick;
  if (pcb->state == FIN_WAIT_2 && (pcb->flags & TF_RXCLOSED) && idle > TCP_FIN_WAIT_TIMEOUT) remove = true;

  if ((pcb->options & OPT_KEEPALIVE) && (pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT)) {
    if (idle > (pcb->keep_idle_ms + TCP_KEEP_COUNT * TCP_KEEP_INTERVAL_MS) / 2) {
      remove = reset = true;
    } else if (idle > (pcb->keep_idle_ms + pcb->keep_probes_sent * TCP_KEEP_INTERVAL_MS) / 2) {
      if (tcp_keepalive(pcb) == TCP_OK) ++pcb->keep_probes_sent;
    }
  }

  if (pcb->ooseq && idle >= TCP_OOSEQ_RTOS * static_cast<uint32_t>(pcb->rto)) {
    tcp_segs_free(pcb->ooseq);
    pcb->ooseq = nullptr;
  }

  if ((pcb->state == SYN_RCVD && idle > TCP_FIN_WAIT_TIMEOUT) ||
      ((pcb->state == LAST_ACK || pcb->state == TIME_WAIT) && idle > TCP_MSL2_TIMEOUT))
    remove = true;

  if (remove) {
    end_block(pcb, reset, TCP_ERR_ABORTED);
    return;
  }

  ++pcb->poll_ticks;
  if (pcb->poll_ticks >= pcb->poll_interval) {
    pcb->poll_ticks = 0;
    if (!pcb->poll_cb || pcb->poll_cb(pcb->cb_arg, pcb) == TCP_OK) tcp_output(pcb);
  }
}

tcp_err_t tcp_tmr(tcp_pcb* pcb) {
  if (tcp_fasttmr(pcb) == TCP_ERR_ABORTED) return TCP_ERR_ABORTED;
  if (++pcb->tmr_calls & 1) tcp_slowtmr(pcb);
  return TCP_OK;
}

}  // namespace velmor
