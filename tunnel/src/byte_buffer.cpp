// The kit's byte buffer. Consumed bytes at the front are reused by moving the unread bytes back to
// the prepend area before the storage is grown.
#include "byte_buffer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base_packet.h"

namespace velmor {

std::unique_ptr<ByteBuffer> alloc_buffer() {
  try {
    auto b = std::make_unique<ByteBuffer>();
    b->storage.resize(b->storage.capacity());
    return b;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void free_buffer(std::unique_ptr<ByteBuffer>& buffer) { buffer.reset(); }

bool makeSpace(ByteBuffer* b, size_t length) {
  const uint32_t readable = readableBytes(b);
  if (uint64_t{writableBytes(b)} + prependableBytes(b) >= uint64_t{length} + 8) {
    std::memmove(b->storage.data() + 8, peekBuffer(b), readable);
    b->reader = 8;
    b->writer = 8 + readable;
    return true;
  }
  const uint64_t needed = uint64_t{b->writer} + length;
  if (needed <= UINT32_MAX) {
    try {
      b->storage.resize(static_cast<uint32_t>(needed));
      b->storage.resize(b->storage.capacity());
    } catch (const std::bad_alloc&) {
    }
  }
  if (b->storage.capacity() < needed || b->storage.size() < needed) {
    std::printf("buffer resize fail, buffer size:%d, required:%d\n", static_cast<int>(b->storage.capacity()),
                static_cast<int>(needed));
    return false;
  }
  return true;
}

bool ensureWritableBytes(ByteBuffer* b, size_t length) { return writableBytes(b) >= length || makeSpace(b, length); }

bool hasWritten(ByteBuffer* b, size_t length) {
  if (length > writableBytes(b)) return false;
  b->writer += static_cast<uint32_t>(length);
  return true;
}

bool appendToBuffer(ByteBuffer* b, const void* bytes, size_t length) {
  if (!ensureWritableBytes(b, length)) return false;
  if (length) std::memcpy(beginWrite(b), bytes, length);
  return hasWritten(b, length);
}

void shrinkWritten(ByteBuffer* b, size_t length) {
  b->writer = length >= readableBytes(b) ? b->reader : b->writer - static_cast<uint32_t>(length);
}

void appendInt8(ByteBuffer* b, int value) {
  uint8_t byte = static_cast<uint8_t>(value);
  appendToBuffer(b, &byte, 1);
}

bool prependToBuffer(ByteBuffer* b, const void* bytes, size_t length) {
  if (length > prependableBytes(b)) return false;
  b->reader -= static_cast<uint32_t>(length);
  if (length) std::memcpy(peekBuffer(b), bytes, length);
  return true;
}

void retrieve(ByteBuffer* b, size_t length) {
  if (length >= readableBytes(b))
    retrieveAll(b);
  else
    b->reader += static_cast<uint32_t>(length);
}

void retrieveAll(ByteBuffer* b) { b->reader = b->writer = 8; }

void retrieveUpTo(ByteBuffer* b, const uint8_t* end) {
  if (end >= peekBuffer(b)) retrieve(b, static_cast<size_t>(end - peekBuffer(b)));
}

std::string retrieveAsString(ByteBuffer* b, size_t length) {
  if (length > readableBytes(b)) length = readableBytes(b);
  std::string out(reinterpret_cast<const char*>(peekBuffer(b)), length);
  retrieve(b, length);
  return out;
}

std::string retrieveAllAsString(ByteBuffer* b) { return retrieveAsString(b, readableBytes(b)); }

uint32_t peekInt32(ByteBuffer* b) { return readableBytes(b) >= 4 ? load_le32(peekBuffer(b)) : 0; }
int peekInt16(ByteBuffer* b) { return readableBytes(b) >= 2 ? static_cast<int16_t>(load_le16(peekBuffer(b))) : 0; }
int peekInt8(ByteBuffer* b) { return readableBytes(b) >= 1 ? static_cast<int8_t>(*peekBuffer(b)) : 0; }

uint32_t fetchInt32(ByteBuffer* b) {
  uint32_t v = peekInt32(b);
  retrieveInt32(b);
  return v;
}
int fetchInt16(ByteBuffer* b) {
  int v = peekInt16(b);
  retrieveInt16(b);
  return v;
}
int fetchInt8(ByteBuffer* b) {
  int v = peekInt8(b);
  retrieveInt8(b);
  return v;
}

}  // namespace velmor
