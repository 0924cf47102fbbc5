// Handle helpers of the kit on libuv.
#include "uv_helpers.h"

#include <cstring>
#include <new>

namespace velmor {

void uv_alloc_custom_data(uv_handle_t* handle, void* data) {
  uv_ref(handle);
  handle->data = data;
}

void* getCustomData(const uv_handle_t* handle) { return handle->data; }

void deleter_uv_handler(uv_handle_t* handle) { ::operator delete(handle); }

void uv_close_handle(uv_handle_t* handle) {
  if (!handle) return;
  uv_unref(handle);
  if (uv_has_ref(handle) || uv_is_closing(handle)) return;
  handle->data = nullptr;
  uv_close(handle, deleter_uv_handler);
}

int uv_run_enhance(uv_loop_t* loop, void (*cleanup)(void*), void* arg) {
  uv_run(loop, UV_RUN_DEFAULT);
  if (cleanup) cleanup(arg);
  uv_walk(
      loop,
      [](uv_handle_t* h, void*) {
        if (uv_has_ref(h) || uv_is_closing(h)) return;
        h->data = nullptr;
        uv_close(h, deleter_uv_handler);
      },
      nullptr);
  // Pending closes make the loop's poll time-out zero, so this does not block.
  uv_run(loop, UV_RUN_NOWAIT);
  return uv_loop_close(loop);
}

WriteBuf* uv_alloc_write_buf(const void* bytes, size_t length) {
  std::unique_ptr<WriteBuf> holder(new (std::nothrow) WriteBuf);
  if (!holder) return nullptr;
  holder->bytes.reset(new (std::nothrow) char[length ? length : 1]);
  if (!holder->bytes) return nullptr;
  if (length) std::memcpy(holder->bytes.get(), bytes, length);
  holder->length = length;
  return holder.release();
}

void uv_free_write_buf(WriteBuf* holder) { delete holder; }

}  // namespace velmor
