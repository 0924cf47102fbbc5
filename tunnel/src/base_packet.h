// The frame of every stream of the tunnel kit: little-endian command, little-endian payload length,
// then the payload, masked with one 32-bit word shared by both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmor {

// The mask word both ends use unless a setting overrides it.
constexpr uint32_t kPacketMaskWord = 0x5A3C96E1u;
void SetPacketMaskWord(uint32_t word);
uint32_t GetPacketMaskWord();

constexpr size_t kPacketHeaderSize = 8;

// Whether a frame of this payload length has a size in memory (8 + length must not wrap on a
// 32-bit board).
inline bool FrameSizeFits(uint32_t length) {
  return static_cast<uint64_t>(length) + kPacketHeaderSize <= static_cast<uint64_t>(SIZE_MAX);
}

struct CBasePacket {
  std::unique_ptr<uint8_t[]> frame;  // header and payload as on the wire
  uint32_t command = 0;
  uint32_t length = 0;
  uint8_t* data = nullptr;  // frame + 8, none for an empty payload
};

// Builds the frame and masks the payload in it: a sender passes the clear payload and sends the
// frame; a parser passes the bytes as received and reads the clear payload. None when the frame's
// size does not fit in memory.
std::unique_ptr<CBasePacket> alloc_CBasePacket(uint32_t command, uint32_t length, const void* payload);
void free_CBasePacket(std::unique_ptr<CBasePacket>& packet);

inline uint8_t* GetPktData(const CBasePacket* p) { return p->data; }
inline uint32_t GetPktLength(const CBasePacket* p) { return p->length; }
inline uint32_t GetPktCommandID(const CBasePacket* p) { return p->command; }
inline const uint8_t* getPktRawPacketPtr(const CBasePacket* p) { return p->frame.get(); }
inline size_t getPktRawPacketLength(const CBasePacket* p) { return kPacketHeaderSize + p->length; }

// Reads the two header words from 8 bytes at any alignment. Always 1.
int getHeaderInfo(const void* bytes, size_t available, uint32_t* command, uint32_t* length);
// XORs every whole 4-byte group that has at least one byte after it; its own inverse.
void getDataThruMask(uint8_t* payload, size_t length);

// Little-endian fields at any alignment.
inline uint32_t load_le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline uint16_t load_le16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline int64_t load_le64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<int64_t>(uint64_t{load_le32(b)} | uint64_t{load_le32(b + 4)} << 32);
}
inline void store_le32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void store_le64(void* p, int64_t v) {
  store_le32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  store_le32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
inline void store_le16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace velmor
