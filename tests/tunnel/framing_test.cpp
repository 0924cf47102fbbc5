// Packet frames, payload masking, the byte buffer and frame reassembly from a byte stream.
#include <gtest/gtest.h>

#include <random>

#include "base_packet.h"
#include "byte_buffer.h"
#include "hex.h"
#include "recording_client.h"

namespace velmor {
namespace {

using test::RecordingClient;

std::string frame_of(uint32_t command, const std::string& payload) {
  auto p = alloc_CBasePacket(command, static_cast<uint32_t>(payload.size()), payload.data());
  return std::string(reinterpret_cast<const char*>(getPktRawPacketPtr(p.get())), getPktRawPacketLength(p.get()));
}

TEST(BasePacket, HeaderIsLittleEndianAndEmptyPayloadHasNoData) {
  std::string payload(256, 'x');
  auto p = alloc_CBasePacket(103, 256, payload.data());
  EXPECT_EQ(tohex(getPktRawPacketPtr(p.get()), 8), "6700000000010000");
  EXPECT_EQ(getPktRawPacketLength(p.get()), 264u);
  auto empty = alloc_CBasePacket(118, 0, nullptr);
  EXPECT_EQ(getPktRawPacketLength(empty.get()), 8u);
  EXPECT_EQ(GetPktData(empty.get()), nullptr);
  EXPECT_EQ(tohex(getPktRawPacketPtr(empty.get()), 8), "7600000000000000");
  uint32_t cmd, len;
  const uint8_t odd[] = {0xAA, 0x67, 0, 0, 0, 0, 1, 0, 0};  // header at an odd address
  EXPECT_EQ(getHeaderInfo(odd + 1, 8, &cmd, &len), 1);
  EXPECT_EQ(cmd, 103u);
  EXPECT_EQ(len, 256u);
}

TEST(Masking, EveryGroupButTheLastOneToFourBytes) {
  SetPacketMaskWord(0x04030201);
  struct Case {
    const char* clear;
    const char* masked;
  } cases[] = {
      {"11", "11"},
      {"11223344", "11223344"},
      {"1122334455", "1020304055"},
      {"1122334455667788", "1020304055667788"},
      {"112233445566778899", "102030405464748c99"},
      {"112233445566778899aabbcc", "102030405464748c99aabbcc"},
      {"112233445566778899aabbccdd", "102030405464748c98a8b8c8dd"},
  };
  for (const auto& c : cases) {
    auto bytes = unhex(c.clear);
    getDataThruMask(bytes.data(), bytes.size());
    EXPECT_EQ(tohex(bytes), c.masked) << c.clear;
    getDataThruMask(bytes.data(), bytes.size());
    EXPECT_EQ(tohex(bytes), c.clear);
  }
  getDataThruMask(nullptr, 9);
  SetPacketMaskWord(kPacketMaskWord);
}

TEST(Masking, FrameCarriesTheMaskedPayloadAndBothEndsAgreeOnTheSetting) {
  SetPacketMaskWord(0xDEADBEEF);
  std::string f = frame_of(7, "hello world");
  EXPECT_NE(f.substr(8, 8), "hello wo");
  EXPECT_EQ(f.substr(8 + 8), "rld");  // the last 1-4 bytes travel clear
  RecordingClient rx;
  dealwithIncomingData(&rx, reinterpret_cast<const uint8_t*>(f.data()), f.size());
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(rx.frames[0].payload, "hello world");
  SetPacketMaskWord(kPacketMaskWord);
}

TEST(ByteBuffer, IndexesSpaceAndLittleEndianPeeks) {
  auto b = alloc_buffer();
  EXPECT_EQ(prependableBytes(b.get()), 8u);
  EXPECT_EQ(writableBytes(b.get()), 1024u);
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x80};
  ASSERT_TRUE(appendToBuffer(b.get(), bytes, sizeof bytes));
  EXPECT_EQ(peekInt32(b.get()), 0x04030201u);
  EXPECT_EQ(fetchInt32(b.get()), 0x04030201u);
  EXPECT_EQ(fetchInt16(b.get()), -2);
  EXPECT_EQ(peekInt8(b.get()), -128);
  retrieve(b.get(), 5);
  EXPECT_EQ(readableBytes(b.get()), 0u);
  EXPECT_EQ(b->reader, 8u);
  EXPECT_EQ(b->writer, 8u);
  ASSERT_TRUE(prependToBuffer(b.get(), "ab", 2));
  EXPECT_EQ(retrieveAllAsString(b.get()), "ab");
  EXPECT_FALSE(prependToBuffer(b.get(), "123456789", 9));
}

TEST(ByteBuffer, ReusesConsumedFrontBeforeGrowing) {
  struct Case {
    size_t consumed;
    uint32_t capacity_after;
    uint32_t reader_after;
  } cases[] = {{990, 1032, 8}, {900, 2056, 908}};
  std::string first(1000, 'a'), second(1000, 'b');
  for (const auto& c : cases) {
    auto b = alloc_buffer();
    appendToBuffer(b.get(), first.data(), first.size());
    retrieve(b.get(), c.consumed);
    ASSERT_TRUE(appendToBuffer(b.get(), second.data(), second.size()));
    EXPECT_EQ(b->storage.capacity(), c.capacity_after) << c.consumed;
    EXPECT_EQ(b->reader, c.reader_after);
    EXPECT_EQ(retrieveAllAsString(b.get()), first.substr(c.consumed) + second);
  }
}

TEST(Reassembly, FramesComeOutWholeAndInOrderHoweverTheStreamIsCut) {
  std::string stream = frame_of(101, "") + frame_of(106, std::string(706, 'n')) + frame_of(7, "abcdefgh");
  // Cut points: all at once (three in one read), a header split 3+5, single bytes.
  std::vector<std::vector<size_t>> cuts = {{stream.size()}, {3, 5, stream.size() - 8}, {}};
  for (size_t i = 0; i < stream.size(); ++i) cuts[2].push_back(1);
  for (const auto& pieces : cuts) {
    RecordingClient rx;
    size_t at = 0;
    for (size_t n : pieces) {
      dealwithIncomingData(&rx, reinterpret_cast<const uint8_t*>(stream.data()) + at, n);
      if (at == 0 && n == 3) {
        EXPECT_TRUE(rx.frames.empty());
      }
      if (at == 3 && n == 5) {
        EXPECT_EQ(rx.frames.size(), 1u);  // an empty frame needs only its header
      }
      at += n;
    }
    ASSERT_EQ(rx.frames.size(), 3u);
    EXPECT_EQ(rx.frames[0].command, 101u);
    EXPECT_EQ(rx.frames[1].payload, std::string(706, 'n'));
    EXPECT_EQ(rx.frames[2].payload, "abcdefgh");
    EXPECT_EQ(getBytesReceived(&rx), stream.size());
    EXPECT_EQ(rx.disconnects, 0);
  }
}

TEST(Reassembly, OversizedFrameEndsTheStreamInsteadOfBuffering) {
  struct Case {
    uint32_t cap, length;
    bool refused;
  } cases[] = {{256 * 1024, 256 * 1024, false}, {256 * 1024, 256 * 1024 + 1, true},
               {1024, 0xFFFFFFFFu, true},        {1024, 0xFFFFFFF8u, true}};
  for (const auto& c : cases) {
    SetMaxFrameLength(c.cap);
    RecordingClient rx;
    uint8_t header[8];
    store_le32(header, 9);
    store_le32(header + 4, c.length);
    dealwithIncomingData(&rx, header, 8);
    EXPECT_EQ(rx.disconnects, c.refused ? 1 : 0) << c.length;
    EXPECT_EQ(rx.reading, 0);
    // Nothing more is taken after the stream ended.
    std::string next = frame_of(1, "x");
    dealwithIncomingData(&rx, reinterpret_cast<const uint8_t*>(next.data()), next.size());
    EXPECT_EQ(rx.disconnects, c.refused ? 1 : 0);
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_EQ(readableBytes(rx.input.get()), c.refused ? 0u : 8u + next.size());
  }
  SetMaxFrameLength(kDefaultMaxFrameLength);
}

TEST(Reassembly, AHandlerMayFreeItsClient) {
  auto* rx = new RecordingClient;
  int calls = 0;
  struct Ctx {
    int* calls;
  } ctx{&calls};
  setPacketHandler(
      rx,
      [](void* c, BaseReliableClient* client, CBasePacket*) {
        ++*static_cast<Ctx*>(c)->calls;
        free_BaseReliableClient(client);
      },
      &ctx);
  std::string two = frame_of(1, "a") + frame_of(2, "b");
  dealwithIncomingData(rx, reinterpret_cast<const uint8_t*>(two.data()), two.size());
  EXPECT_EQ(calls, 1);
}

TEST(SendBasePacket, SendsOneWholeMaskedFrame) {
  RecordingClient tx;
  SendBasePacket(&tx, 100, 5, "SID01");
  EXPECT_EQ(tx.sent, frame_of(100, "SID01"));
  RecordingClient rx;
  dealwithIncomingData(&rx, reinterpret_cast<const uint8_t*>(tx.sent.data()), tx.sent.size());
  ASSERT_EQ(rx.frames.size(), 1u);
  EXPECT_EQ(rx.frames[0].payload, "SID01");
}

}  // namespace
}  // namespace velmor
