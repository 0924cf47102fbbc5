// The timer thread of the scene tick. With the system clock it waits on its condition variable,
// so suspend, resume and stop take effect at once; with another clock it sleeps on that clock.
#include <algorithm>

#include "engine/scene_tick.h"

namespace app {

using std::chrono::microseconds;

TickTimer::TickTimer(std::function<void()> tick) : tick_(std::move(tick)) {}

TickTimer::~TickTimer() { stop(); }

void TickTimer::start(microseconds first) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  deadline_ = dravon::Clock::get().now() + first;
  thread_ = std::thread(&TickTimer::run, this);
}

microseconds TickTimer::suspend() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return !ticking_; });
  if (!deadline_) return microseconds(0);
  auto left = std::chrono::duration_cast<microseconds>(*deadline_ - dravon::Clock::get().now());
  deadline_.reset();
  cond_.notify_all();
  return std::max(left, microseconds(0));
}

void TickTimer::resume(microseconds left) {
  std::lock_guard<std::mutex> lock(mutex_);
  deadline_ = dravon::Clock::get().now() + (left < microseconds(6) ? kTickPeriod : left);
  cond_.notify_all();
}

std::optional<microseconds> TickTimer::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deadline_) return std::nullopt;
  return std::chrono::duration_cast<microseconds>(*deadline_ - dravon::Clock::get().now());
}

void TickTimer::requestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  cond_.notify_all();
}

void TickTimer::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

void TickTimer::waitUntil(dravon::Clock::time_point due, std::unique_lock<std::mutex>& lock) {
  dravon::Clock& clock = dravon::Clock::get();
  if (dynamic_cast<dravon::SystemClock*>(&clock)) {
    // The system clock's readings are those of steady_clock.
    cond_.wait_until(lock, std::chrono::steady_clock::time_point(
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(due.time_since_epoch())));
    return;
  }
  auto left = due - clock.now();
  lock.unlock();
  clock.sleep_for(left);
  lock.lock();
}

void TickTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!deadline_) {
      cond_.wait(lock);
      continue;
    }
    auto now = dravon::Clock::get().now();
    if (now < *deadline_) {
      waitUntil(*deadline_, lock);
      continue;
    }
    // The next tick is armed as this one begins.
    deadline_ = now + kTickPeriod;
    ticking_ = true;
    lock.unlock();
    tick_();
    lock.lock();
    ticking_ = false;
    cond_.notify_all();
  }
}

}  // namespace app
