// How the kit attaches its records to libuv handles, closes and frees handles, runs a loop to its
// end, and copies bytes for writes. Every handle of the kit lives on the heap (new_uv_handle) and is
// released only through uv_close_handle, so the loop forgets it before its memory goes.
#pragma once

#include <cstddef>
#include <memory>
#include <uv.h>

namespace velmor {

// Heap memory for a libuv handle of type H; released by deleter_uv_handler when its close completes.
template <typename H>
H* new_uv_handle() {
  return static_cast<H*>(::operator new(sizeof(H), std::nothrow));
}

void uv_alloc_custom_data(uv_handle_t* handle, void* data);
void* getCustomData(const uv_handle_t* handle);
// Unrefs the handle and, unless it is still referenced or already closing, clears its user data and
// closes it; the memory goes in the close callback.
void uv_close_handle(uv_handle_t* handle);
void deleter_uv_handler(uv_handle_t* handle);

// Body of an instance's loop thread: runs the loop to its end, lets the owner free its objects,
// closes what is left unreferenced, runs the pending close callbacks and closes the loop.
int uv_run_enhance(uv_loop_t* loop, void (*cleanup)(void*), void* arg);

// A private copy of bytes to send, owned by its write or send request until it completes.
struct WriteBuf {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;
};
WriteBuf* uv_alloc_write_buf(const void* bytes, size_t length);
void uv_free_write_buf(WriteBuf* holder);

template <typename H>
void uv_close_handle(H* handle) {
  uv_close_handle(reinterpret_cast<uv_handle_t*>(handle));
}

}  // namespace velmor
