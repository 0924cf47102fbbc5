// The kit's one-shot and periodic timer on a libuv loop. With the system clock it is a plain libuv
// timer; when a test has installed another dravon::Clock, the timer follows that clock instead,
// checked from the loop every millisecond, so liveness and time-outs are tested by advancing time.
#pragma once

#include <cstdint>
#include <memory>

#include "dravon/clock.h"
#include <uv.h>

namespace velmor {

struct timer {
  uv_timer_t* handle = nullptr;
  uint32_t active = 0;
  void (*callback)(void*) = nullptr;
  void* context = nullptr;
  // Followed only on an injected clock.
  dravon::Clock::time_point due{};
  uint64_t repeat = 0;
  bool* freed = nullptr;  // set while the callback runs, so a callback may free its timer
};

timer* alloc_timer(uv_loop_t* loop);
void setTimerCB(timer* t, void (*callback)(void*), void* context);
// First expiry after `timeout` ms, then every `repeat` ms (0: once). Returns 1.
int timer_start(timer* t, uint64_t timeout, uint64_t repeat);
int timer_stop(timer* t);
void free_timer(timer* t);
// Milliseconds on the clock the kit's timers follow: the loop's time (uv_now) on the system clock,
// the injected clock's time otherwise.
uint64_t timer_now(uv_loop_t* loop);

struct TimerDeleter {
  void operator()(timer* t) const { free_timer(t); }
};
using TimerPtr = std::unique_ptr<timer, TimerDeleter>;

}  // namespace velmor
