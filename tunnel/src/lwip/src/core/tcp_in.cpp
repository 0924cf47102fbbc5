// Reading the options of a received segment. They may begin in the first buffer of the chain and
// continue in the second: bytes below tcphdr_opt1len lie behind the 16 fixed header bytes, the
// others at in_opt2. Options already applied stay applied when the reading stops early.
#include "tcp.h"

namespace velmor {

namespace {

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

}  // namespace velmor
