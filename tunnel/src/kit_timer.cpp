// Kit timers: libuv timers on the system clock, or followers of an injected clock in tests.
#include "kit_timer.h"

#include <chrono>
#include <new>

#include "uv_helpers.h"

namespace velmor {
namespace {

bool on_system_clock() { return dynamic_cast<dravon::SystemClock*>(&dravon::Clock::get()) != nullptr; }

// Calls the callback; false when the callback freed the timer.
bool fire(timer* t) {
  if (!t->callback) return true;
  bool freed = false;
  t->freed = &freed;
  t->callback(t->context);
  if (freed) return false;
  t->freed = nullptr;
  return true;
}

void on_expiry(uv_timer_t* handle) {
  auto* t = static_cast<timer*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (t) fire(t);
}

void on_poll(uv_timer_t* handle) {
  auto* t = static_cast<timer*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (!t) return;
  // Bounded: a clock moved far ahead fires a periodic timer at most this often per poll.
  for (int i = 0; i < 1000 && dravon::Clock::get().now() >= t->due; ++i) {
    if (t->repeat == 0) uv_timer_stop(handle);
    t->due += std::chrono::milliseconds(t->repeat == 0 ? 0 : t->repeat);
    if (!fire(t) || t->repeat == 0 || !uv_is_active(reinterpret_cast<uv_handle_t*>(handle))) return;
  }
}

}  // namespace

timer* alloc_timer(uv_loop_t* loop) {
  auto* t = new (std::nothrow) timer;
  if (!t) return nullptr;
  t->handle = new_uv_handle<uv_timer_t>();
  if (!t->handle) {
    delete t;
    return nullptr;
  }
  uv_timer_init(loop, t->handle);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(t->handle), t);
  return t;
}

void setTimerCB(timer* t, void (*callback)(void*), void* context) {
  t->callback = callback;
  t->context = context;
}

int timer_start(timer* t, uint64_t timeout, uint64_t repeat) {
  if (on_system_clock()) {
    uv_timer_start(t->handle, on_expiry, timeout, repeat);
  } else {
    t->due = dravon::Clock::get().now() + std::chrono::milliseconds(timeout);
    t->repeat = repeat;
    uv_timer_start(t->handle, on_poll, 0, 1);
  }
  t->active = 1;
  return 1;
}

int timer_stop(timer* t) {
  t->active = 0;
  return uv_timer_stop(t->handle);
}

void free_timer(timer* t) {
  if (!t) return;
  if (t->active) timer_stop(t);
  if (t->freed) *t->freed = true;
  uv_close_handle(t->handle);
  delete t;
}

uint64_t timer_now(uv_loop_t* loop) {
  if (on_system_clock()) return uv_now(loop);
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(dravon::Clock::get().now().time_since_epoch()).count());
}

}  // namespace velmor
