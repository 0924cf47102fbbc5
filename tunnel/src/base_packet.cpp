// Packet frames and payload masking.
#include "base_packet.h"

#include <atomic>
#include <cstring>
#include <new>

namespace velmor {
namespace {
std::atomic<uint32_t> mask_word{kPacketMaskWord};
}

void SetPacketMaskWord(uint32_t word) { mask_word.store(word, std::memory_order_relaxed); }
uint32_t GetPacketMaskWord() { return mask_word.load(std::memory_order_relaxed); }

std::unique_ptr<CBasePacket> alloc_CBasePacket(uint32_t command, uint32_t length, const void* payload) {
  if (!FrameSizeFits(length) || (length > 0 && !payload)) return nullptr;
  std::unique_ptr<CBasePacket> p(new (std::nothrow) CBasePacket);
  if (!p) return nullptr;
  size_t total = kPacketHeaderSize + length;
  p->frame.reset(new (std::nothrow) uint8_t[total]());
  if (!p->frame) return nullptr;
  p->command = command;
  p->length = length;
  store_le32(p->frame.get(), command);
  store_le32(p->frame.get() + 4, length);
  if (length > 0) {
    p->data = p->frame.get() + kPacketHeaderSize;
    std::memcpy(p->data, payload, length);
    getDataThruMask(p->data, length);
  }
  return p;
}

void free_CBasePacket(std::unique_ptr<CBasePacket>& packet) { packet.reset(); }

int getHeaderInfo(const void* bytes, size_t, uint32_t* command, uint32_t* length) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  *command = load_le32(b);
  *length = load_le32(b + 4);
  return 1;
}

void getDataThruMask(uint8_t* payload, size_t length) {
  if (!payload || length < 5) return;
  const uint32_t mask = GetPacketMaskWord();
  for (size_t at = 0; length - at >= 5; at += 4) store_le32(payload + at, load_le32(payload + at) ^ mask);
}

}  // namespace velmor
