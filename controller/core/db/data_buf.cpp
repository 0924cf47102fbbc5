// The database's record buffer (data_buf.h).
#include "db/data_buf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dravonlog.h"

namespace {
constexpr const char* kTag = "DATA_MANAGER";

bool IsNull(const void* p, const char* op) {
  if (p) return false;
  DRAVON_LOG(6, kTag, "%s buf is NULL\n", op);
  return true;
}
}  // namespace

DataBufPtr dataMng_buf_create() { return std::make_unique<dataMng_buf>(); }

int dataMng_buf_add(dataMng_buf* buf, const void* bytes, size_t n) {
  if (IsNull(buf, __func__)) return -1;
  if (n == 0) return 0;
  try {
    const auto* b = static_cast<const uint8_t*>(bytes);
    buf->data.insert(buf->data.end(), b, b + n);
  } catch (const std::bad_alloc&) {
    DRAVON_LOG(6, kTag, "realloc fail.\n");
    return -1;
  }
  return 0;
}

int dataMng_buf_remove(dataMng_buf* buf, void* dst, size_t n) {
  if (IsNull(buf, __func__) || IsNull(dst, __func__)) return -1;
  const size_t take = std::min(n, buf->data.size() - buf->head);
  if (take) memcpy(dst, dataMng_buf_bytes(buf), take);
  dataMng_buf_drop(buf, take);
  return static_cast<int>(take);
}

void dataMng_buf_drop(dataMng_buf* buf, size_t n) {
  if (IsNull(buf, __func__)) return;
  buf->head += std::min(n, buf->data.size() - buf->head);
  if (buf->head == buf->data.size()) {
    buf->data.clear();
    buf->head = 0;
  }
}

int dravon_sdk_buf_drain(dataMng_buf* buf, size_t n) {
  if (IsNull(buf, __func__)) return -1;
  dataMng_buf_drop(buf, n);
  return 0;
}

int32_t dataMng_buf__get_length(const dataMng_buf* buf) {
  if (IsNull(buf, __func__)) return 0;
  return static_cast<int32_t>(buf->data.size() - buf->head);
}
