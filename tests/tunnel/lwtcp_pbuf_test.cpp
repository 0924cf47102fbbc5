// Packet buffers of the reduced TCP: header room by layer and kind, block chains, reference counts
// along a chain, shortening, the 64 KiB split, the copy and search operations, a short heap, and
// the consistency checks that end the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwtcp_fixture.h"
#include "pbuf.h"

namespace velmor {
namespace {

using namespace test;

// A chain of inline buffers of the given lengths, filled with pattern(0, total).
pbuf* chain_of(const std::vector<uint16_t>& lengths) {
  pbuf* head = nullptr;
  uint8_t next_byte = 0;
  for (uint16_t n : lengths) {
    pbuf* p = pbuf_alloc(PBUF_RAW, n, PBUF_INLINE);
    for (uint16_t i = 0; i < n; ++i) p->payload[i] = next_byte++;
    if (head)
      pbuf_cat(head, p);
    else
      head = p;
  }
  return head;
}

std::vector<std::pair<uint16_t, uint16_t>> lens(const pbuf* p) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (; p; p = p->next) out.emplace_back(p->len, p->tot_len);
  return out;
}

TEST(Pbuf, HeaderRoomIsTheLayersReserveAndNoMore) {
  struct Row {
    int layer;
    uint8_t type;
    uint16_t reserve;
  } rows[] = {
      {PBUF_TRANSPORT, PBUF_INLINE, 54}, {PBUF_IP, PBUF_INLINE, 34}, {PBUF_LINK, PBUF_INLINE, 14},
      {PBUF_RAW_TX, PBUF_INLINE, 0},     {PBUF_RAW, PBUF_INLINE, 0}, {PBUF_TRANSPORT, PBUF_BLOCK_CHAIN, 54},
      {PBUF_IP, PBUF_BLOCK_CHAIN, 34},   {PBUF_RAW, PBUF_BLOCK_CHAIN, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "layer " << r.layer << " type " << int(r.type));
    pbuf* p = pbuf_alloc(r.layer, 100, r.type);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lens(p), (std::vector<std::pair<uint16_t, uint16_t>>{{100, 100}}));
    EXPECT_EQ(p->ref, 1);
    EXPECT_EQ(p->flags, 0);
    EXPECT_EQ(pbuf_header(p, static_cast<int16_t>(r.reserve + 1)), 1);  // one byte too many
    EXPECT_EQ(p->len, 100);
    EXPECT_EQ(pbuf_header(p, static_cast<int16_t>(r.reserve)), 0);
    EXPECT_EQ(lens(p), (std::vector<std::pair<uint16_t, uint16_t>>{{100 + r.reserve, 100 + r.reserve}}));
    EXPECT_EQ(pbuf_header(p, -static_cast<int16_t>(r.reserve + 100)), 0);  // hide everything
    EXPECT_EQ(pbuf_header(p, -1), 1);  // more than len
    EXPECT_EQ(pbuf_free(p), 1u);
  }
  // The transport layer's 54 bytes: 16 and then 39 more are refused.
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 100, PBUF_INLINE);
  EXPECT_EQ(pbuf_header(p, 16), 0);
  EXPECT_EQ(pbuf_header(p, 39), 1);
  EXPECT_EQ(pbuf_header(p, 38), 0);
  EXPECT_EQ(p->len, 154);
  pbuf_free(p);
}

TEST(Pbuf, ReferenceBuffersGrowToTheFrontOnlyWhenForced) {
  static const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint8_t type : {PBUF_FIXED_REF, PBUF_REFERENCE}) {
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 6, type);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->payload, nullptr);
    p->payload = const_cast<uint8_t*>(bytes + 2);
    EXPECT_EQ(pbuf_header(p, 1), 1);
    EXPECT_EQ(pbuf_header(p, -2), 0);
    EXPECT_EQ(p->payload[0], 5);
    EXPECT_EQ(pbuf_header_anytype(p, 4), 0);
    EXPECT_EQ(p->payload[0], 1);
    EXPECT_EQ(lens(p), (std::vector<std::pair<uint16_t, uint16_t>>{{8, 8}}));
    pbuf_free(p);
  }
}

TEST(Pbuf, BlockChainsCutTheLengthInto590ByteBlocks) {
  struct Row {
    int layer;
    uint16_t length;
    std::vector<std::pair<uint16_t, uint16_t>> blocks;
  } rows[] = {
      {PBUF_TRANSPORT, 1200, {{536, 1200}, {590, 664}, {74, 74}}},
      {PBUF_RAW, 1180, {{590, 1180}, {590, 590}}},
      {PBUF_IP, 556, {{556, 556}}},
      {PBUF_IP, 557, {{556, 557}, {1, 1}}},
      {PBUF_RAW, 0, {{0, 0}}},
  };
  for (const auto& r : rows) {
    pbuf* p = pbuf_alloc(r.layer, r.length, PBUF_BLOCK_CHAIN);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lens(p), r.blocks) << r.length;
    for (pbuf* q = p; q; q = q->next) EXPECT_EQ(q->type, PBUF_BLOCK_CHAIN);
    // The blocks hold what they say: fill and read back the whole run.
    auto data = pattern(7, r.length + 1u), back = std::vector<uint8_t>(r.length + 1u);
    EXPECT_EQ(pbuf_take(p, data.data(), r.length), 0);
    EXPECT_EQ(pbuf_copy_partial(p, back.data(), r.length, 0), r.length);
    back.back() = data.back();
    EXPECT_EQ(back, data);
    EXPECT_EQ(pbuf_free(p), r.blocks.size());
  }
}

TEST(Pbuf, ShortHeapGivesNullAndMarksBlocksExhausted) {
  pbuf_blocks_exhausted = false;
  {
    FailingHeap heap(0);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 10, PBUF_INLINE), nullptr);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 10, PBUF_REFERENCE), nullptr);
  }
  EXPECT_FALSE(pbuf_blocks_exhausted);
  {
    FailingHeap heap(2);  // the third block of three is refused; the first two are released
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 1500, PBUF_BLOCK_CHAIN), nullptr);
  }
  EXPECT_TRUE(pbuf_blocks_exhausted);
  tcp_pcb pcb;
  pcb.ooseq = tcp_make_segment(pbuf_alloc(PBUF_TRANSPORT, 3, PBUF_INLINE), 0, 1, 0);
  pbuf_release_ooseq(&pcb);
  EXPECT_EQ(pcb.ooseq, nullptr);
  EXPECT_FALSE(pbuf_blocks_exhausted);
}

TEST(Pbuf, FreeStopsAtABufferStillReferenced) {
  pbuf* a = chain_of({10, 20, 30});
  pbuf* b = a->next;
  pbuf_ref(b);
  EXPECT_EQ(pbuf_free(a), 1u);  // only the first
  EXPECT_EQ(b->ref, 1);
  EXPECT_EQ(b->tot_len, 50);
  EXPECT_EQ(pbuf_free(b), 2u);
  EXPECT_EQ(pbuf_free(nullptr), 0u);
  pbuf_ref(nullptr);

  // pbuf_cat_ref keeps the caller's reference, pbuf_unlink_rest gives the rest back while alive.
  pbuf* h = chain_of({4});
  pbuf* t = chain_of({5, 6});
  pbuf_cat_ref(h, t);
  EXPECT_EQ(h->tot_len, 15);
  EXPECT_EQ(pbuf_unlink_rest(h), t);
  EXPECT_EQ(lens(h), (std::vector<std::pair<uint16_t, uint16_t>>{{4, 4}}));
  EXPECT_EQ(t->ref, 1);
  pbuf_cat(h, t);
  EXPECT_EQ(pbuf_unlink_rest(h), nullptr);  // the last reference went with it
  EXPECT_EQ(pbuf_free(h), 1u);
}

TEST(Pbuf, ReallocShortensFromTheBack) {
  struct Row {
    std::vector<uint16_t> chain;
    uint16_t new_len;
    std::vector<std::pair<uint16_t, uint16_t>> after;
  } rows[] = {
      {{500, 500, 500}, 700, {{500, 700}, {200, 200}}},
      {{500, 500, 500}, 1000, {{500, 1000}, {500, 500}}},
      {{500, 500, 500}, 1500, {{500, 1500}, {500, 1000}, {500, 500}}},  // no change
      {{500, 500, 500}, 2000, {{500, 1500}, {500, 1000}, {500, 500}}},  // never grows
      {{500, 500, 500}, 0, {{0, 0}}},
      {{300}, 1, {{1, 1}}},
  };
  for (const auto& r : rows) {
    pbuf* p = chain_of(r.chain);
    pbuf_realloc(p, r.new_len);
    EXPECT_EQ(lens(p), r.after) << r.new_len;
    pbuf_free(p);
  }
}

TEST(Pbuf, Split64kKeepsTheLongestFrontThatFits16Bits) {
  struct Row {
    std::vector<uint16_t> chain;
    std::vector<std::pair<uint16_t, uint16_t>> front, rest;
  } rows[] = {
      {{40000, 30000, 1000}, {{40000, 40000}}, {{30000, 31000}, {1000, 1000}}},
      {{30000, 30000, 5535, 1}, {{30000, 65535}, {30000, 35535}, {5535, 5535}}, {{1, 1}}},
      {{100, 0, 100}, {{100, 100}}, {{0, 100}, {100, 100}}},  // an empty buffer ends the front
      {{100, 200}, {{100, 300}, {200, 200}}, {}},
      {{65535}, {{65535, 65535}}, {}},
  };
  for (const auto& r : rows) {
    pbuf* p = chain_of(r.chain);
    p->flags |= PBUF_FIN_PENDING;
    pbuf* rest = reinterpret_cast<pbuf*>(1);
    pbuf_split_64k(p, &rest);
    EXPECT_EQ(lens(p), r.front);
    EXPECT_EQ(lens(rest), r.rest);
    if (rest) {
      EXPECT_TRUE(rest->flags & PBUF_FIN_PENDING);
    }
    pbuf_free(p);
    pbuf_free(rest);
  }
  pbuf* rest = reinterpret_cast<pbuf*>(1);
  pbuf_split_64k(nullptr, &rest);
  EXPECT_EQ(rest, nullptr);
}

TEST(Pbuf, ClenCountsIn8Bits) {
  for (auto [count, clen] : {std::pair<int, int>{1, 1}, {255, 255}, {256, 0}, {300, 44}}) {
    pbuf* p = chain_of(std::vector<uint16_t>(count, 1));
    EXPECT_EQ(pbuf_clen(p), clen) << count;
    pbuf_free(p);
  }
  EXPECT_EQ(pbuf_clen(nullptr), 0);
}

TEST(Pbuf, CopyTakeAndFlattenWorkAcrossBuffers) {
  pbuf* p = chain_of({3, 4, 5});  // bytes 0..11
  uint8_t out[12] = {};
  EXPECT_EQ(pbuf_copy_partial(p, out, 6, 2), 6);
  EXPECT_EQ(tohex(out, 6), "020304050607");
  EXPECT_EQ(pbuf_copy_partial(p, out, 12, 9), 3);  // the chain ends first
  EXPECT_EQ(pbuf_copy_partial(p, out, 1, 12), 0);

  const auto data = pattern(0xA0, 12);
  EXPECT_EQ(pbuf_take(p, data.data(), 13), PBUF_TAKE_TOO_SHORT);
  EXPECT_EQ(pbuf_take_from(p, data.data(), 5, 2), 0);
  EXPECT_EQ(pbuf_take_from(p, data.data(), 3, 10), -1);  // the end lies beyond
  EXPECT_EQ(pbuf_take_from(p, data.data(), 1, 12), -1);  // so does the offset
  pbuf_set_at(p, 11, 0xEE);
  pbuf_set_at(p, 12, 0xEE);  // beyond: nothing
  EXPECT_EQ(pbuf_get_at(p, 6), 0xA4);
  EXPECT_EQ(pbuf_get_at(p, 12), 0);

  pbuf* flat = pbuf_flatten(p, PBUF_TRANSPORT);
  ASSERT_EQ(flat->next, nullptr);
  EXPECT_EQ(tohex(flat->payload, flat->len), "0001a0a1a2a3a40708090aee");
  EXPECT_EQ(pbuf_header(flat, 54), 0);  // the layer's room in front
  EXPECT_EQ(pbuf_flatten(flat, PBUF_RAW), flat);  // one buffer: unchanged

  pbuf* target = chain_of({7, 10});
  EXPECT_EQ(pbuf_header(flat, -54), 0);
  EXPECT_EQ(pbuf_copy(target, flat), 0);
  EXPECT_EQ(pbuf_memcmp(target, 0, flat->payload, flat->len), 0);
  pbuf_free(flat);
  pbuf_free(target);
}

TEST(Pbuf, MemcmpAndSearch) {
  pbuf* p = chain_of({2, 1, 4});  // 00 01 02 03 04 05 06
  const uint8_t same[] = {1, 2, 3};
  const uint8_t third_differs[] = {1, 2, 9, 4};
  EXPECT_EQ(pbuf_memcmp(p, 1, same, 3), 0);
  EXPECT_EQ(pbuf_memcmp(p, 1, third_differs, 4), 3);
  EXPECT_EQ(pbuf_memcmp(p, 7, same, 1), PBUF_NOT_FOUND);
  const uint8_t past_end[] = {5, 6, 7};
  EXPECT_EQ(pbuf_memcmp(p, 5, past_end, 3), 3);

  const uint8_t needle[] = {3, 4};
  EXPECT_EQ(pbuf_memfind(p, needle, 2, 0), 3);
  EXPECT_EQ(pbuf_memfind(p, needle, 2, 4), PBUF_NOT_FOUND);
  EXPECT_EQ(pbuf_memfind(p, needle, 2, 6), PBUF_NOT_FOUND);  // cannot fit
  pbuf_free(p);

  pbuf* text = pbuf_alloc(PBUF_RAW, 11, PBUF_INLINE);
  std::memcpy(text->payload, "GET /a HTTP", 11);
  pbuf* more = pbuf_alloc(PBUF_RAW, 6, PBUF_INLINE);
  std::memcpy(more->payload, "/1.1\r\n", 6);
  pbuf_cat(text, more);
  EXPECT_EQ(pbuf_findtext(text, "HTTP/1.1"), 7);
  EXPECT_EQ(pbuf_findtext(text, "\r\n"), 15);
  EXPECT_EQ(pbuf_findtext(text, ""), PBUF_NOT_FOUND);
  EXPECT_EQ(pbuf_findtext(text, "HTTP/2"), PBUF_NOT_FOUND);
  pbuf_free(text);
}

TEST(PbufDeathTest, ProgrammingErrorsEndTheProcessWithTheCheckMessage) {
  EXPECT_CHECK_FAILS(pbuf_alloc(5, 10, PBUF_INLINE), "pbuf_alloc: bad pbuf layer", "pbuf");
  EXPECT_CHECK_FAILS(pbuf_alloc(PBUF_RAW, 10, 4), "pbuf_alloc: erroneous type", "pbuf");
  EXPECT_CHECK_FAILS(
      {
        pbuf* p = pbuf_alloc(PBUF_RAW, 10, PBUF_INLINE);
        p->ref = 0;
        pbuf_free(p);
      },
      "pbuf_free: p->ref > 0", "pbuf");
  EXPECT_CHECK_FAILS(pbuf_cat(pbuf_alloc(PBUF_RAW, 1, PBUF_INLINE), nullptr),
                     "(h != NULL) && (t != NULL) (programmer violates API)", "pbuf");
  EXPECT_CHECK_FAILS(pbuf_copy(pbuf_alloc(PBUF_RAW, 1, PBUF_INLINE), pbuf_alloc(PBUF_RAW, 2, PBUF_INLINE)),
                     "pbuf_copy: target not big enough to hold source", "pbuf");
}

}  // namespace
}  // namespace velmor
