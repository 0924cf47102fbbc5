// The reduced TCP's segment format: byte order, the checksum over ranges and chains (odd start
// addresses, odd lengths, chains cut at odd offsets) against the script's known answers, and the
// option reader on options in one buffer or running on into a second one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inet_chksum.h"
#include "lwtcp_fixture.h"
#include "tcp.h"

namespace velmor {
namespace {

using namespace test;

std::vector<uint8_t> xorshift_bytes(size_t index, size_t length) {
  uint32_t x = static_cast<uint32_t>((index + 1) * 0x9E3779B1u);
  std::vector<uint8_t> out(length);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// Reference buffers over `bytes`, cut at `splits`: every piece after an odd split starts at an odd
// address relative to the first.
pbuf* chain_over(const uint8_t* bytes, size_t length, const std::vector<size_t>& splits) {
  pbuf* head = nullptr;
  size_t from = 0;
  auto cuts = splits;
  cuts.push_back(length);
  for (size_t to : cuts) {
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(to - from), PBUF_REFERENCE);
    p->payload = const_cast<uint8_t*>(bytes + from);
    if (head)
      pbuf_cat(head, p);
    else
      head = p;
    from = to;
  }
  return head;
}

TEST(LwtcpByteOrder, NetworkOrderIsBigEndian) {
  const uint16_t s = lwip_htons(0x1234);
  const uint32_t l = lwip_htonl(0x12345678);
  uint8_t b[4];
  std::memcpy(b, &s, 2);
  EXPECT_EQ(tohex(b, 2), "1234");
  std::memcpy(b, &l, 4);
  EXPECT_EQ(tohex(b, 4), "12345678");
  EXPECT_EQ(lwip_ntohs(s), 0x1234);
  EXPECT_EQ(lwip_ntohl(l), 0x12345678u);
}

TEST(LwtcpChecksum, RangesGiveTheSameSumAtAnyStartAddressAndLength) {
  // The standard sum of 00 01 f2 03 f4 f5 f6 f7 (RFC 1071's example) is ddf2 on the wire.
  const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  alignas(8) uint8_t shifted[sizeof example + 3];
  for (size_t start = 0; start < 4; ++start) {
    std::memcpy(shifted + start, example, sizeof example);
    EXPECT_EQ(lwip_ntohs(lwip_standard_chksum(shifted + start, sizeof example)), 0xddf2) << start;
    EXPECT_EQ(lwip_ntohs(chksum_block(shifted + start, sizeof example)), 0x220d) << start;
  }
  // A trailing odd byte is the first byte of a zero-padded word.
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(lwip_ntohs(lwip_standard_chksum(odd, 3)), 0x6834);
  EXPECT_EQ(lwip_ntohs(lwip_standard_chksum(odd + 1, 1)), 0x3400);
  EXPECT_EQ(lwip_standard_chksum(odd, 0), 0);
  // Long runs fold their carries.
  std::vector<uint8_t> ones(1501, 0xFF);
  EXPECT_EQ(lwip_ntohs(lwip_standard_chksum(ones.data() + 1, 1500)), 0xFFFF);
  EXPECT_EQ(lwip_ntohs(lwip_standard_chksum(ones.data(), 1501)), 0xFF00);
  EXPECT_EQ(chksum_chain(nullptr), 0xFFFF);
}

TEST(LwtcpChecksum, RandomChainsCutAtOddOffsetsMatchTheScriptAndTheFlatSum) {
  const json_t* runs = json_object_get(lwtcp_answers(), "random");
  ASSERT_EQ(json_array_size(runs), 1000u);
  for (size_t i = 0; i < json_array_size(runs); ++i) {
    const json_t* run = json_array_get(runs, i);
    const size_t length = json_integer_value(json_object_get(run, "length"));
    const auto expected = static_cast<uint16_t>(json_integer_value(json_object_get(run, "checksum")));
    std::vector<size_t> splits;
    const json_t* s = json_object_get(run, "splits");
    for (size_t k = 0; k < json_array_size(s); ++k) splits.push_back(json_integer_value(json_array_get(s, k)));
    const auto bytes = xorshift_bytes(i, length);

    pbuf* flat = pbuf_alloc(PBUF_TRANSPORT, static_cast<uint16_t>(length), PBUF_INLINE);
    std::memcpy(flat->payload, bytes.data(), length);
    pbuf* chain = chain_over(bytes.data(), length, splits);
    ASSERT_EQ(lwip_ntohs(inet_chksum_pseudo(flat, 6, static_cast<uint16_t>(length))), expected) << "run " << i;
    ASSERT_EQ(lwip_ntohs(ip_chksum_pseudo(chain, 6, chain->tot_len)), expected) << "run " << i;
    // Without the pseudo-header the chain still sums as one run.
    ASSERT_EQ(chksum_chain(chain), chksum_block(bytes.data(), static_cast<int>(length))) << "run " << i;
    pbuf_free(flat);
    pbuf_free(chain);
  }
}

// Decodes the options of a segment given as header + option bytes, split after `first` option
// bytes when `first` is below their length (the rest in a second buffer, as input leaves it).
struct OptionCase {
  std::string options;  // hex
  uint8_t flags;
};
tcp_pcb read_options(const OptionCase& c, size_t first) {
  tcp_pcb pcb;
  const auto opts = unhex(c.options);
  const size_t optlen = opts.size();
  first = std::min(first, optlen);
  std::vector<uint8_t> seg1(TCP_HLEN);
  tcph_set_offset_flags(seg1.data(), static_cast<uint16_t>(((4 + optlen / 4) << 12) | c.flags));
  seg1.insert(seg1.end(), opts.begin(), opts.begin() + first);
  std::vector<uint8_t> seg2(opts.begin() + first, opts.end());
  pcb.in_hdr = seg1.data();
  pcb.in_flags = c.flags;
  pcb.tcphdr_opt1len = static_cast<uint16_t>(first);
  pcb.in_opt2 = first < optlen ? seg2.data() : nullptr;
  tcp_parse_options(&pcb);
  return pcb;
}

TEST(LwtcpOptions, ReadInOrderWhereverTheyAreCut) {
  struct Row {
    const char* what;
    OptionCase c;
    uint16_t mss;
    uint8_t snd_wscale, rcv_wscale;
    bool wscale_flag;
  } rows[] = {
      {"our own SYN options", {"0204021801030306", TCP_SYN}, 1420, 6, 6, true},
      {"mss 0 still gives 1420", {"02040000", TCP_SYN}, 1420, 0, 0, false},
      {"mss without SYN", {"0204ffff", TCP_ACK}, 1420, 0, 0, false},
      {"shift 15 is taken as 14", {"0103030f", TCP_SYN | TCP_ACK}, 536, 14, 6, true},
      {"shift 14", {"03030e00", TCP_SYN}, 536, 14, 6, true},
      {"scale without SYN changes nothing", {"01030308", TCP_ACK}, 536, 0, 0, false},
      {"end of list stops", {"0001030302040218", TCP_SYN}, 536, 0, 0, false},
      {"length 0 stops", {"fe0002040218" "0000", TCP_SYN}, 536, 0, 0, false},
      {"length 1 stops after what came before", {"030305fe0102040218000000", TCP_SYN}, 536, 5, 6, true},
      {"unknown kinds are skipped", {"080a0102030405060708" "030302" "02040218" "000000", TCP_SYN}, 1420, 2, 6, true},
      {"mss with length 5 stops", {"0205021800000000", TCP_SYN}, 536, 0, 0, false},
      {"mss running past the options stops", {"01010204", TCP_SYN}, 536, 0, 0, false},
      {"scale running past the options stops", {"01010303", TCP_SYN}, 536, 0, 0, false},
      {"kind as the last byte stops", {"01010102", TCP_SYN}, 536, 0, 0, false},
  };
  for (const auto& r : rows) {
    const size_t optlen = unhex(r.c.options).size();
    for (size_t first = 0; first <= optlen; ++first) {
      SCOPED_TRACE(testing::Message() << r.what << ", " << first << " option bytes in the first buffer");
      const tcp_pcb pcb = read_options(r.c, first);
      EXPECT_EQ(pcb.mss, r.mss);
      EXPECT_EQ(pcb.snd_wscale, r.snd_wscale);
      EXPECT_EQ(pcb.rcv_wscale, r.rcv_wscale);
      EXPECT_EQ((pcb.flags & TF_WSCALE) != 0, r.wscale_flag);
    }
  }
}

TEST(LwtcpOptions, NothingIsReadWithoutOptionBytes) {
  // Header length 4: the bytes after the header are data, never options.
  std::vector<uint8_t> seg(TCP_HLEN + 4);
  tcph_set_offset_flags(seg.data(), 0x4002);
  seg[16] = 2, seg[17] = 4;
  tcp_pcb pcb;
  pcb.in_hdr = seg.data();
  pcb.in_flags = TCP_SYN;
  tcp_parse_options(&pcb);
  EXPECT_EQ(pcb.mss, TCP_MSS_DEFAULT);
}

}  // namespace
}  // namespace velmor
