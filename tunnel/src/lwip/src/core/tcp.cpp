// The reduced TCP's records: state names, back-off tables and the queued-segment record.
#include "tcp.h"

#include <new>

namespace velmor {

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
