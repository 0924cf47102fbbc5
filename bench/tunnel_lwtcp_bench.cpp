// Benchmark, run by hand: the reduced TCP's segment checksum over 1436-byte segments, in one buffer
// and in a chain cut at odd offsets, against a plain byte-pair RFC 1071 loop; and tcp_write plus
// tcp_output of 64 MB in 1024-byte writes into an output function that drops the segments, against
// memcpy of the same bytes, with the heap blocks taken per segment. There is no peer: after each
// window's worth the benchmark acknowledges everything by hand (frees unacked, restores the send
// space), which costs about what the acknowledgement path will.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inet_chksum.h"
#include "tcp.h"

using namespace velmor;

namespace {

template <typename F>
double best_mb_per_s(size_t bytes, F&& run) {
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(bytes) / s / 1e6);
  }
  return best;
}

// The textbook loop: big-endian byte pairs, pseudo-header words 6 and the length, folded at the end.
uint16_t plain_rfc1071(const uint8_t* b, size_t len) {
  uint64_t sum = 6 + len;
  size_t i = 0;
  for (; i + 1 < len; i += 2) sum += (b[i] << 8) | b[i + 1];
  if (i < len) sum += b[i] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

size_t g_allocs = 0;
size_t g_segments = 0;
volatile uint16_t g_sink = 0;

void checksum_bench() {
  constexpr size_t kSeg = 1436, kRounds = 200000;
  std::vector<uint8_t> bytes(kSeg + 1);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 151 + 7);

  pbuf* flat = pbuf_alloc(PBUF_TRANSPORT, kSeg, PBUF_INLINE);
  const uint8_t* seg = bytes.data() + 1;
  std::memcpy(flat->payload, seg, kSeg);
  // A header buffer, then the data cut at odd offsets, the pieces at odd addresses.
  const size_t cuts[] = {0, 17, 501, 1001, kSeg};
  pbuf* chain = nullptr;
  for (size_t k = 0; k + 1 < sizeof cuts / sizeof cuts[0]; ++k) {
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(cuts[k + 1] - cuts[k]), PBUF_REFERENCE);
    p->payload = const_cast<uint8_t*>(seg) + cuts[k];
    if (chain)
      pbuf_cat(chain, p);
    else
      chain = p;
  }
  if (inet_chksum_pseudo(flat, 6, kSeg) != inet_chksum_pseudo(chain, 6, kSeg) ||
      lwip_ntohs(inet_chksum_pseudo(flat, 6, kSeg)) != plain_rfc1071(seg, kSeg)) {
    std::printf("checksums disagree\n");
    std::exit(1);
  }
  const size_t total = kSeg * kRounds;
  const double one = best_mb_per_s(total, [&] {
    for (size_t r = 0; r < kRounds; ++r) g_sink = g_sink + inet_chksum_pseudo(flat, 6, kSeg);
  });
  const double split = best_mb_per_s(total, [&] {
    for (size_t r = 0; r < kRounds; ++r) g_sink = g_sink + inet_chksum_pseudo(chain, 6, kSeg);
  });
  const double plain = best_mb_per_s(total, [&] {
    for (size_t r = 0; r < kRounds; ++r) g_sink = g_sink + plain_rfc1071(seg, kSeg);
  });
  std::printf("inet_chksum_pseudo, 1436-byte segments: one buffer %.0f MB/s, chain of 4 cut at odd offsets %.0f MB/s, "
              "plain byte-pair loop %.0f MB/s; ratios %.2f and %.2f\n",
              one, split, plain, one / plain, split / plain);
  pbuf_free(flat);
  pbuf_free(chain);
}

// Acknowledges everything sent, as an acknowledgement of snd_nxt would.
void ack_all(tcp_pcb* pcb) {
  for (tcp_seg* seg = pcb->unacked; seg; seg = seg->next)
    pcb->snd_queuelen = static_cast<uint16_t>(pcb->snd_queuelen - pbuf_clen(seg->buf));
  tcp_segs_free(pcb->unacked);
  pcb->unacked = nullptr;
  pcb->snd_space += pcb->snd_nxt - pcb->snd_una;
  pcb->snd_una = pcb->snd_nxt;
  pcb->rto_timer = -1;
}

void write_bench() {
  constexpr size_t kTotal = 64u << 20, kWrite = 1024;
  std::vector<uint8_t> data(kWrite);
  for (size_t i = 0; i < kWrite; ++i) data[i] = static_cast<uint8_t>(i);

  size_t allocs = 0, segments = 0;
  const double kit = best_mb_per_s(kTotal, [&] {
    tcp_pcb pcb;
    pcb.state = ESTABLISHED;
    pcb.flags = TF_NO_NAGLE | TF_WSCALE;
    pcb.mss = TCP_MSS_PEER;
    pcb.rcv_wscale = 6;
    pcb.snd_wnd = pcb.snd_wnd_peak = pcb.cwnd = TCP_WND;
    tcp_outputfunc(&pcb, [](tcp_pcb*, pbuf*) {
      ++g_segments;
      return TCP_OK;
    });
    g_allocs = g_segments = 0;
    const lwtcp_malloc_fn previous = lwtcp_set_malloc([](size_t size) {
      ++g_allocs;
      return std::malloc(size);
    });
    for (size_t done = 0; done < kTotal;) {
      if (tcp_write(&pcb, data.data(), kWrite, TCP_WRITE_COPY) == TCP_OK) {
        done += kWrite;
        continue;
      }
      tcp_output(&pcb);
      ack_all(&pcb);
    }
    tcp_output(&pcb);
    ack_all(&pcb);
    lwtcp_set_malloc(previous);
    allocs = g_allocs;
    segments = g_segments;
  });

  std::vector<uint8_t> ring(TCP_SND_BUF);
  const double copy = best_mb_per_s(kTotal, [&] {
    size_t at = 0;
    for (size_t done = 0; done < kTotal; done += kWrite) {
      if (at + kWrite > ring.size()) at = 0;
      std::memcpy(ring.data() + at, data.data(), kWrite);
      at += kWrite;
    }
    g_sink = g_sink + ring[at - 1];
  });
  std::printf("tcp_write + tcp_output, 64 MB in 1024-byte writes (mss 1420, Nagle off): %.0f MB/s, memcpy %.0f MB/s, "
              "ratio %.3f; %zu segments, %.2f heap blocks per segment\n",
              kit, copy, kit / copy, segments, static_cast<double>(allocs) / static_cast<double>(segments));
}

}  // namespace

int main() {
  checksum_bench();
  write_bench();
  return 0;
}
