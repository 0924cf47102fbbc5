// The RTP H.264 depacketiser: tables of packet runs and the Annex-B bytes they give, for single
// units, STAP-A, FU-A (whole, lost fragments, restarts, too large), RTP header forms and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util_ex/rtp_h264.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RTP packet: version 2, payload type 96, `seq`, the payload.
Bytes Rtp(uint16_t seq, const Bytes& payload, uint8_t first = 0x80, uint8_t pt = 96) {
  Bytes p = {first, pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::string Depacketise(const std::vector<Bytes>& packets, rtp_h264_stats* stats = nullptr, int pt = -1) {
  rtp_h264_depacketiser d(pt);
  std::string out;
  for (const Bytes& p : packets) d.push(p.data(), p.size(), &out);
  if (stats) *stats = d.stats();
  return out;
}

std::string Annex(const std::vector<Bytes>& units) {
  std::string out;
  for (const Bytes& u : units) {
    out.append("\0\0\0\1", 4);
    out.append(u.begin(), u.end());
  }
  return out;
}

TEST(RtpH264, PacketRunsGiveTheirUnits) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1e};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  const Bytes idr = {0x65, 1, 2, 3, 4, 5, 6};
  const struct {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<Bytes> units;
    uint64_t dropped;
  } cases[] = {
      {"single units", {Rtp(1, sps), Rtp(2, pps), Rtp(3, {0x41, 9})}, {sps, pps, {0x41, 9}}, 0},
      {"STAP-A", {Rtp(1, {0x78, 0, 4, 0x67, 0x42, 0x00, 0x1e, 0, 4, 0x68, 0xce, 0x3c, 0x80})}, {sps, pps}, 0},
      {"STAP-A size overrun keeps the units before it",
       {Rtp(1, {0x78, 0, 4, 0x67, 0x42, 0x00, 0x1e, 0, 9, 0x68})}, {sps}, 1},
      {"STAP-A zero size", {Rtp(1, {0x78, 0, 0, 0, 1, 0x41})}, {}, 1},
      {"FU-A whole", {Rtp(7, {0x7c, 0x85, 1, 2}), Rtp(8, {0x7c, 0x05, 3, 4}), Rtp(9, {0x7c, 0x45, 5, 6})}, {idr}, 0},
      {"FU-A across the sequence wrap",
       {Rtp(65535, {0x7c, 0x85, 1, 2}), Rtp(0, {0x7c, 0x05, 3, 4}), Rtp(1, {0x7c, 0x45, 5, 6})}, {idr}, 0},
      {"FU-A lost middle fragment", {Rtp(7, {0x7c, 0x85, 1, 2}), Rtp(9, {0x7c, 0x45, 5, 6}), Rtp(10, sps)}, {sps}, 1},
      {"FU-A without its start", {Rtp(8, {0x7c, 0x05, 3, 4}), Rtp(9, {0x7c, 0x45, 5, 6})}, {}, 0},
      {"FU-A restarted", {Rtp(1, {0x7c, 0x85, 9}), Rtp(2, {0x7c, 0x85, 1, 2}), Rtp(3, {0x7c, 0x45, 3, 4, 5, 6})},
       {idr}, 1},
      {"FU-A cut by a single unit", {Rtp(1, {0x7c, 0x85, 1}), Rtp(2, sps), Rtp(3, {0x7c, 0x45, 2})}, {sps}, 1},
      {"FU-A start and end at once", {Rtp(1, {0x7c, 0xC5, 1})}, {}, 1},
      {"FU-A header only", {Rtp(1, {0x7c})}, {}, 1},
      {"forbidden bit", {Rtp(1, {0xE7, 1})}, {}, 1},
      {"STAP-B, MTAP, FU-B and reserved types skipped",
       {Rtp(1, {0x79, 0, 0, 0, 2, 0x41, 1}), Rtp(2, {0x7a, 1}), Rtp(3, {0x7d, 0x85, 0, 0, 1}), Rtp(4, {0x7e, 1}),
        Rtp(5, {0x60, 1})},
       {},
       0},
      {"empty payload", {Rtp(1, {})}, {}, 0},
      {"CSRCs and extension skipped",
       {{0x92, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0x41, 7}},
       {{0x41, 7}},
       0},
      {"padding removed", {{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 7, 0, 0, 3}}, {{0x41, 7}}, 0},
  };
  for (const auto& c : cases) {
    rtp_h264_stats s;
    EXPECT_EQ(Depacketise(c.packets, &s), Annex(c.units)) << c.name;
    EXPECT_EQ(s.dropped, c.dropped) << c.name;
    EXPECT_EQ(s.nal_units, c.units.size()) << c.name;
  }
}

TEST(RtpH264, MalformedHeadersAreRefused) {
  const std::vector<Bytes> refused = {
      {},
      {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0},                                 // 11 bytes
      {0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 1},                     // version 1
      {0x8F, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 1},                     // 15 CSRCs announced
      {0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE},                  // extension header cut
      {0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 5, 0x41},      // extension longer than the packet
      {0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0},                     // padding 0
      {0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 9},                     // padding past the payload
  };
  rtp_h264_stats s;
  EXPECT_EQ(Depacketise(refused, &s), "");
  EXPECT_EQ(s.refused, refused.size());
  EXPECT_EQ(s.packets, 0u);
  // Another payload type than the session's.
  EXPECT_EQ(Depacketise({Rtp(1, {0x41, 1}, 0x80, 97), Rtp(2, {0x41, 2})}, &s, 96), Annex({{0x41, 2}}));
  EXPECT_EQ(s.refused, 1u);
}

TEST(RtpH264, OversizedFragmentedUnitIsDropped) {
  rtp_h264_depacketiser d;
  std::string out;
  Bytes chunk(1400, 0x11);
  chunk[0] = 0x7c;
  chunk[1] = 0x85;
  Bytes p = Rtp(0, chunk);
  d.push(p.data(), p.size(), &out);
  uint16_t seq = 1;
  chunk[1] = 0x05;
  for (size_t total = 0; total <= kRtpMaxNalBytes; total += chunk.size() - 2) {
    p = Rtp(seq++, chunk);
    d.push(p.data(), p.size(), &out);
  }
  chunk[1] = 0x45;
  p = Rtp(seq++, chunk);
  d.push(p.data(), p.size(), &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(d.stats().dropped, 1u);
  // The next unit comes through.
  p = Rtp(seq++, {0x41, 1});
  d.push(p.data(), p.size(), &out);
  EXPECT_EQ(out, Annex({{0x41, 1}}));
}

}  // namespace
