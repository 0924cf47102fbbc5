// The growable byte buffer the database records are built in: bytes are appended at the end and
// taken from the front. Not locked; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct dataMng_buf {
  std::vector<uint8_t> data;
  size_t head = 0;  // bytes already taken from the front
};
using DataBufPtr = std::unique_ptr<dataMng_buf>;

DataBufPtr dataMng_buf_create();
// 0, or -1 for a null buffer or when memory runs out.
int dataMng_buf_add(dataMng_buf* buf, const void* bytes, size_t n);
// Moves min(n, length) bytes to `dst`; -1 for a null buffer or destination.
int dataMng_buf_remove(dataMng_buf* buf, void* dst, size_t n);
// Takes n bytes (all when n >= length) off the front without copying them.
void dataMng_buf_drop(dataMng_buf* buf, size_t n);
int dravon_sdk_buf_drain(dataMng_buf* buf, size_t n);
int32_t dataMng_buf__get_length(const dataMng_buf* buf);
// The bytes not yet taken.
inline const uint8_t* dataMng_buf_bytes(const dataMng_buf* buf) { return buf->data.data() + buf->head; }
