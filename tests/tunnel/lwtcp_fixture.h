// Test ground of the reduced TCP: a control block whose output function records every segment as
// hex, the known answers computed by lwtcp-answers/lwtcp_answers.py, a segment builder of the tests'
// own (plain byte-pair checksum) for the tables, and a heap that fails on request.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "pbuf.h"
#include "tcp.h"

namespace velmor::test {

// Bytes first, first+1, ... (mod 256): what the tests write.
inline std::vector<uint8_t> pattern(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The script's answers, read once.
inline const json_t* lwtcp_answers() {
  static json_t* root = [] {
    json_error_t error;
    json_t* r = json_load_file(VELMOR_LWTCP_ANSWERS_DIR "/lwtcp_answers.json", 0, &error);
    if (!r) ADD_FAILURE() << "cannot read lwtcp_answers.json: " << error.text;
    return r;
  }();
  return root;
}

inline std::string answer_hex(const char* name) {
  const json_t* seg = json_object_get(json_object_get(lwtcp_answers(), "segments"), name);
  EXPECT_NE(seg, nullptr) << name;
  return seg ? json_string_value(json_object_get(seg, "hex")) : "";
}

// A segment's bytes as the tests build them on their own: big-endian fields, then the checksum of
// the pseudo-header words (6, length) and the bytes, summed byte pair by byte pair.
inline std::string segment_hex(uint32_t seq, uint32_t ack, uint16_t offset_flags, uint16_t window,
                               const std::vector<uint8_t>& options, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> s = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq),
                            uint8_t(ack >> 24), uint8_t(ack >> 16), uint8_t(ack >> 8), uint8_t(ack),
                            uint8_t(offset_flags >> 8), uint8_t(offset_flags), uint8_t(window >> 8), uint8_t(window),
                            0, 0, 0, 0};
  s.insert(s.end(), options.begin(), options.end());
  s.insert(s.end(), data.begin(), data.end());
  uint32_t sum = 6 + static_cast<uint32_t>(s.size());
  for (size_t i = 0; i < s.size(); i += 2) sum += (s[i] << 8) | (i + 1 < s.size() ? s[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t chk = static_cast<uint16_t>(~sum);
  s[12] = uint8_t(chk >> 8);
  s[13] = uint8_t(chk);
  return tohex(s);
}

// A block with an output function that records each segment; it frees what its queues still hold.
struct Block {
  tcp_pcb pcb;
  std::vector<std::string> sent;
  tcp_err_t output_result = TCP_OK;  // what the output function returns

  Block() {
    pcb.cb_arg = this;
    tcp_outputfunc(&pcb, [](tcp_pcb* pcb, pbuf* p) {
      auto* self = static_cast<Block*>(pcb->cb_arg);
      std::vector<uint8_t> bytes(p->tot_len);
      pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
      if (self->output_result == TCP_OK) self->sent.push_back(tohex(bytes));
      return self->output_result;
    });
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    tcp_segs_free(pcb.unsent);
    tcp_segs_free(pcb.unacked);
    tcp_segs_free(pcb.ooseq);
    pbuf_free(pcb.refused_data);
  }

  // Connected at 6510 both ways, window scaling agreed (our window announced as 3015), the peer's
  // window 192960 and a wide congestion window, Nagle off, mss 1420 from the peer's option.
  void establish() {
    pcb.state = ESTABLISHED;
    pcb.snd_una = pcb.snd_nxt = pcb.snd_buffered = pcb.snd_wl2 = 6510;
    pcb.rcv_nxt = 6510;
    pcb.flags = TF_WSCALE | TF_NO_NAGLE;
    pcb.snd_wscale = pcb.rcv_wscale = 6;
    pcb.mss = 1420;
    pcb.snd_wnd = pcb.snd_wnd_peak = 192960;
    pcb.cwnd = 192960;
  }

  tcp_err_t write(size_t n, uint8_t first = 0, uint8_t apiflags = TCP_WRITE_COPY) {
    const auto bytes = pattern(first, n + 1);  // never a null pointer, not even for 0 bytes
    return tcp_write(&pcb, bytes.data(), static_cast<uint16_t>(n), apiflags);
  }

  std::vector<std::string> take() { return std::exchange(sent, {}); }
};

// (sequence number, data length, flags) of each segment of a queue.
struct SegInfo {
  uint32_t seq;
  uint16_t len;
  uint8_t flags;
  bool operator==(const SegInfo& o) const { return seq == o.seq && len == o.len && flags == o.flags; }
};
inline std::ostream& operator<<(std::ostream& os, const SegInfo& s) {
  return os << "{" << s.seq << ", " << s.len << ", 0x" << std::hex << int(s.flags) << std::dec << "}";
}
inline std::vector<SegInfo> queue_of(const tcp_seg* seg) {
  std::vector<SegInfo> out;
  for (; seg; seg = seg->next) out.push_back({tcph_seqno(seg->hdr), seg->len, tcph_flags(seg->hdr)});
  return out;
}

// While alive, the reduced TCP's heap grants `grants` more blocks and then fails every request.
class FailingHeap {
 public:
  explicit FailingHeap(int grants) {
    left() = grants;
    previous_ = lwtcp_set_malloc([](size_t size) -> void* { return left()-- > 0 ? std::malloc(size) : nullptr; });
  }
  ~FailingHeap() { lwtcp_set_malloc(previous_); }
  FailingHeap(const FailingHeap&) = delete;
  FailingHeap& operator=(const FailingHeap&) = delete;

 private:
  static int& left() {
    static int n = 0;
    return n;
  }
  lwtcp_malloc_fn previous_;
};

// The message of a failed check as a regular expression.
inline std::string check_regex(const std::string& text, const std::string& source) {
  std::string out = "Assertion \"";
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out + "\" failed at line [0-9]+ in \\.\\./\\.\\./src/lwip/src/core/" + source + "\n";
}

// Death tests: the check's message goes to standard output, which the child points at stderr, where
// the death assertion reads; the process ends by abort.
#define EXPECT_CHECK_FAILS(statement, text, source) \
  EXPECT_EXIT(                                      \
      {                                             \
        dup2(2, 1);                                 \
        statement;                                  \
      },                                            \
      ::testing::KilledBySignal(SIGABRT), ::velmor::test::check_regex(text, source))

}  // namespace velmor::test
