// The growable byte buffer in which stream bytes wait for a whole frame: an 8-byte prepend area,
// readable bytes between the reader and writer indexes, writable space behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vector.h"

namespace velmor {

struct ByteBuffer {
  velmor::vector<uint8_t> storage{1032};
  uint32_t reader = 8;
  uint32_t writer = 8;
};

std::unique_ptr<ByteBuffer> alloc_buffer();
void free_buffer(std::unique_ptr<ByteBuffer>& buffer);

inline uint32_t readableBytes(const ByteBuffer* b) { return b->writer - b->reader; }
inline uint32_t writableBytes(const ByteBuffer* b) { return b->storage.capacity() - b->writer; }
inline uint32_t prependableBytes(const ByteBuffer* b) { return b->reader; }
inline uint8_t* peekBuffer(ByteBuffer* b) { return b->storage.data() + b->reader; }
inline uint8_t* beginWrite(ByteBuffer* b) { return b->storage.data() + b->writer; }

// Makes room for `length` more bytes; false (with a console line) when the storage cannot grow.
bool ensureWritableBytes(ByteBuffer* b, size_t length);
bool makeSpace(ByteBuffer* b, size_t length);
// Refused (false, nothing written) when the storage cannot hold the bytes.
bool appendToBuffer(ByteBuffer* b, const void* bytes, size_t length);
bool hasWritten(ByteBuffer* b, size_t length);
void shrinkWritten(ByteBuffer* b, size_t length);
void appendInt8(ByteBuffer* b, int value);
// Refused when fewer bytes than `length` are prependable.
bool prependToBuffer(ByteBuffer* b, const void* bytes, size_t length);

void retrieve(ByteBuffer* b, size_t length);
void retrieveAll(ByteBuffer* b);
void retrieveUpTo(ByteBuffer* b, const uint8_t* end);
inline void retrieveInt8(ByteBuffer* b) { retrieve(b, 1); }
inline void retrieveInt16(ByteBuffer* b) { retrieve(b, 2); }
inline void retrieveInt32(ByteBuffer* b) { retrieve(b, 4); }
std::string retrieveAsString(ByteBuffer* b, size_t length);
std::string retrieveAllAsString(ByteBuffer* b);

// Little-endian reads of the next readable bytes; 0 when fewer are readable.
uint32_t peekInt32(ByteBuffer* b);
int peekInt16(ByteBuffer* b);
int peekInt8(ByteBuffer* b);
uint32_t fetchInt32(ByteBuffer* b);
int fetchInt16(ByteBuffer* b);
int fetchInt8(ByteBuffer* b);

}  // namespace velmor
