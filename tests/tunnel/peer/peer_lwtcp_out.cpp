// velmor-peer lwtcp-out: one reduced-TCP control block without a peer, driven line by line, for
// looking at the segments it sends.
//   velmor-peer lwtcp-out [--set FIELD=VALUE]...
// The block starts with its creation values (no initial sequence number taken: the sequence fields
// are 0), then takes the assignments in order: a field of the control block by name, a decimal or
// 0x number (state: its name, such as ESTABLISHED). Each line of standard input runs one call and
// prints "<command> <result code>"; every segment the block sends prints "seg <hex>" first.
//   write N      tcp_write of the bytes 0, 1, 2, ... (N of them, each mod 256) with TCP_WRITE_COPY
//   syn, synack, fin    tcp_enqueue_flags with TCP_SYN, TCP_SYN and TCP_ACK, TCP_FIN
//   send-fin, output, ack (tcp_send_empty_ack), probe (tcp_zero_window_probe), keepalive,
//   rexmit-rto, rexmit, rexmit-fast (these three print 0)
//   dump         the fields as "name=value" lines, then the queues as "unsent=<seq>:<len>,..."
// An unknown command or a bad value ends the program with status 2.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "../hex.h"
#include "peer_modes.h"
#include "tcp.h"

namespace {

using namespace velmor;

struct Field {
  const char* name;
  int64_t (*get)(const tcp_pcb&);
  bool (*set)(tcp_pcb&, int64_t);
};

template <auto M>
Field field(const char* name) {
  return {name, [](const tcp_pcb& p) -> int64_t { return p.*M; },
          [](tcp_pcb& p, int64_t v) {
            using T = std::remove_reference_t<decltype(p.*M)>;
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
            p.*M = static_cast<T>(v);
            return true;
          }};
}

// The block's numeric fields in declaration order; `state` and the queues are handled apart.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      field<&tcp_pcb::options>("options"),
      field<&tcp_pcb::flags>("flags"),
      field<&tcp_pcb::poll_ticks>("poll_ticks"),
      field<&tcp_pcb::poll_interval>("poll_interval"),
      field<&tcp_pcb::activity_tick>("activity_tick"),
      field<&tcp_pcb::rcv_nxt>("rcv_nxt"),
      field<&tcp_pcb::rcv_wnd>("rcv_wnd"),
      field<&tcp_pcb::rcv_announced>("rcv_announced"),
      field<&tcp_pcb::rcv_right_edge>("rcv_right_edge"),
      field<&tcp_pcb::rto_timer>("rto_timer"),
      field<&tcp_pcb::mss>("mss"),
      field<&tcp_pcb::rtt_start>("rtt_start"),
      field<&tcp_pcb::rtt_seq>("rtt_seq"),
      field<&tcp_pcb::srtt8>("srtt8"),
      field<&tcp_pcb::rttvar4>("rttvar4"),
      field<&tcp_pcb::rto>("rto"),
      field<&tcp_pcb::retransmits>("retransmits"),
      field<&tcp_pcb::dup_acks>("dup_acks"),
      field<&tcp_pcb::snd_una>("snd_una"),
      field<&tcp_pcb::cwnd>("cwnd"),
      field<&tcp_pcb::ssthresh>("ssthresh"),
      field<&tcp_pcb::snd_nxt>("snd_nxt"),
      field<&tcp_pcb::snd_wl1>("snd_wl1"),
      field<&tcp_pcb::snd_wl2>("snd_wl2"),
      field<&tcp_pcb::snd_buffered>("snd_buffered"),
      field<&tcp_pcb::snd_wnd>("snd_wnd"),
      field<&tcp_pcb::snd_wnd_peak>("snd_wnd_peak"),
      field<&tcp_pcb::acked_now>("acked_now"),
      field<&tcp_pcb::snd_space>("snd_space"),
      field<&tcp_pcb::snd_queuelen>("snd_queuelen"),
      field<&tcp_pcb::unsent_oversize>("unsent_oversize"),
      field<&tcp_pcb::keep_idle_ms>("keep_idle_ms"),
      field<&tcp_pcb::persist_ticks>("persist_ticks"),
      field<&tcp_pcb::persist_step>("persist_step"),
      field<&tcp_pcb::keep_probes_sent>("keep_probes_sent"),
      field<&tcp_pcb::snd_wscale>("snd_wscale"),
      field<&tcp_pcb::rcv_wscale>("rcv_wscale"),
      field<&tcp_pcb::ticks>("ticks"),
      field<&tcp_pcb::tmr_calls>("tmr_calls"),
  };
  return all;
}

// A decimal or 0x number, optionally negative, and nothing else.
bool parse_number(const std::string& text, int64_t* out) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const bool hex = text.compare(i, 2, "0x") == 0;
  const std::string digits = text.substr(i + (hex ? 2 : 0));
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
      digits.size() > 12)
    return false;
  const int64_t v = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 10);
  *out = i ? -v : v;
  return true;
}

bool assign(tcp_pcb* pcb, const std::string& assignment) {
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  if (name == "state") {
    for (int s = 0; s < TCP_STATE_COUNT; ++s)
      if (value == tcp_state_str[s]) {
        pcb->state = static_cast<tcp_state>(s);
        return true;
      }
    return false;
  }
  int64_t v = 0;
  if (!parse_number(value, &v)) return false;
  for (const auto& f : fields())
    if (name == f.name) return f.set(*pcb, v);
  return false;
}

void print_queue(const char* name, const tcp_seg* seg) {
  std::string items;
  for (; seg; seg = seg->next)
    items += (items.empty() ? "" : ",") + std::to_string(tcph_seqno(seg->hdr)) + ":" + std::to_string(seg->len);
  std::printf("%s=%s\n", name, items.c_str());
}

void dump(const tcp_pcb& pcb) {
  for (const auto& f : fields()) {
    std::printf("%s=%" PRId64 "\n", f.name, f.get(pcb));
    if (&f == &fields().front()) std::printf("state=%s\n", tcp_state_name(pcb.state));
  }
  print_queue("unsent", pcb.unsent);
  print_queue("unacked", pcb.unacked);
  print_queue("ooseq", pcb.ooseq);
}

tcp_err_t print_segment(tcp_pcb*, pbuf* p) {
  std::vector<uint8_t> bytes(p->tot_len + 1u);
  pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
  std::printf("seg %s\n", tohex(bytes.data(), p->tot_len).c_str());
  return TCP_OK;
}

// Runs one command line; false for an unknown command or a bad argument.
bool run_command(tcp_pcb* pcb, const std::string& line) {
  const auto space = line.find(' ');
  const std::string cmd = line.substr(0, space), arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (cmd != "write" && !arg.empty()) return false;
  int result = 0;
  if (cmd == "write") {
    int64_t n = 0;
    if (!parse_number(arg, &n) || n < 0 || n > 0xFFFF) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    result = tcp_write(pcb, bytes.data(), static_cast<uint16_t>(n), TCP_WRITE_COPY);
  } else if (cmd == "syn") {
    result = tcp_enqueue_flags(pcb, TCP_SYN);
  } else if (cmd == "synack") {
    result = tcp_enqueue_flags(pcb, TCP_SYN | TCP_ACK);
  } else if (cmd == "fin") {
    result = tcp_enqueue_flags(pcb, TCP_FIN);
  } else if (cmd == "send-fin") {
    result = tcp_send_fin(pcb);
  } else if (cmd == "output") {
    result = tcp_output(pcb);
  } else if (cmd == "ack") {
    result = tcp_send_empty_ack(pcb);
  } else if (cmd == "probe") {
    result = tcp_zero_window_probe(pcb);
  } else if (cmd == "keepalive") {
    result = tcp_keepalive(pcb);
  } else if (cmd == "rexmit-rto") {
    tcp_rexmit_rto(pcb);
  } else if (cmd == "rexmit") {
    tcp_rexmit(pcb);
  } else if (cmd == "rexmit-fast") {
    tcp_rexmit_fast(pcb);
  } else if (cmd == "dump") {
    dump(*pcb);
  } else {
    return false;
  }
  std::printf("%s %d\n", cmd.c_str(), result);
  return true;
}

int usage(const std::string& why) {
  std::fprintf(stderr, "velmor-peer lwtcp-out: %s\nusage: velmor-peer lwtcp-out [--set FIELD=VALUE]... < commands\n",
               why.c_str());
  return 2;
}

}  // namespace

int run_lwtcp_out(int argc, char** argv) {
  tcp_pcb pcb;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt != "--set" || i + 1 >= argc) return usage("unknown option or missing value: " + opt);
    if (!assign(&pcb, argv[++i])) return usage(std::string("bad assignment ") + argv[i]);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tcp_outputfunc(&pcb, print_segment);
  int status = 0;
  for (std::string line; status == 0 && std::getline(std::cin, line);) {
    if (line.empty()) continue;
    if (!run_command(&pcb, line)) status = usage("bad command: " + line);
  }
  tcp_segs_free(pcb.unsent);
  tcp_segs_free(pcb.unacked);
  tcp_segs_free(pcb.ooseq);
  pbuf_free(pcb.refused_data);
  return status;
}
