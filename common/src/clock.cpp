// System and manual clocks.
#include "dravon/clock.h"

#include <atomic>
#include <iterator>
#include <utility>

namespace dravon {
namespace {
SystemClock system_clock;
std::atomic<Clock*> installed{nullptr};
}  // namespace

Clock& Clock::get() {
  Clock* c = installed.load(std::memory_order_acquire);
  return c ? *c : system_clock;
}

void Clock::install(Clock* clock) { installed.store(clock, std::memory_order_release); }

bool Clock::sleep_interruptible(duration d, SleepInterrupt& in) {
  if (!in.raised_.load()) sleep_for(d);
  return in.raised_.exchange(false);
}

void Clock::interrupt(SleepInterrupt& in) { in.raised_ = true; }

bool Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                       const std::function<bool()>& pred) {
  return cv.wait_until(lock, deadline, pred);
}

Clock::time_point SystemClock::now() const {
  return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

std::chrono::system_clock::time_point SystemClock::wall() const { return std::chrono::system_clock::now(); }

void SystemClock::sleep_for(duration d) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (std::exchange(pending_, false)) return;
  const uint64_t start = wakes_;
  ++unwoken_;
  cv_.wait_for(lock, d, [&] { return wakes_ != start; });
  if (wakes_ == start) --unwoken_;
}

void SystemClock::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = unwoken_ == 0;
  unwoken_ = 0;
  ++wakes_;
  cv_.notify_all();
}

bool SystemClock::sleep_interruptible(duration d, SleepInterrupt& in) {
  std::unique_lock<std::mutex> lock(interruptMutex_);
  interruptCv_.wait_for(lock, d, [&] { return in.raised_.load(); });
  return in.raised_.exchange(false);
}

void SystemClock::interrupt(SleepInterrupt& in) {
  std::lock_guard<std::mutex> lock(interruptMutex_);
  in.raised_ = true;
  interruptCv_.notify_all();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall_start) : wall_start_(wall_start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return time_point(elapsed_);
}

std::chrono::system_clock::time_point ManualClock::wall() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

void ManualClock::sleep_for(duration d) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (std::exchange(pending_, false)) return;
  const std::pair<duration, uint64_t> mine{elapsed_ + d, ++sleeps_};
  const uint64_t start = wakes_;
  deadlines_.insert(mine);
  cv_.notify_all();
  cv_.wait(lock, [&] { return elapsed_ >= mine.first || wakes_ != start; });
  deadlines_.erase(mine);
}

void ManualClock::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto unreached = deadlines_.lower_bound({elapsed_ + duration(1), 0});
  pending_ = unreached == deadlines_.end();
  deadlines_.erase(unreached, deadlines_.end());
  ++wakes_;
  cv_.notify_all();
}

bool ManualClock::sleep_interruptible(duration d, SleepInterrupt& in) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (in.raised_.exchange(false)) return true;
  const duration deadline = elapsed_ + d;
  auto mine = interruptible_.insert(deadline);
  cv_.notify_all();
  cv_.wait(lock, [&] { return elapsed_ >= deadline || in.raised_.load(); });
  interruptible_.erase(mine);
  return in.raised_.exchange(false);
}

void ManualClock::interrupt(SleepInterrupt& in) {
  std::lock_guard<std::mutex> lock(mutex_);
  in.raised_ = true;
  cv_.notify_all();
}

namespace {
// The caller's lock and the clock's, released together while a waiter blocks and taken again in the
// caller's order (its lock first) when it wakes.
struct BothLocks {
  std::unique_lock<std::mutex>& outer;
  std::unique_lock<std::mutex>& inner;
  void lock() {
    outer.lock();
    inner.lock();
  }
  void unlock() {
    inner.unlock();
    outer.unlock();
  }
};
}  // namespace

// The clock's lock is held from the deadline check until `cv` has the waiter, and advance()
// notifies under it, so no advance is missed; `pred` runs outside it.
bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                             const std::function<bool()>& pred) {
  for (;;) {
    if (pred()) return true;
    std::unique_lock<std::mutex> own(mutex_);
    if (elapsed_ >= deadline.time_since_epoch()) {
      own.unlock();
      return pred();
    }
    const uint64_t id = ++sleeps_;
    waits_.emplace(id, std::make_pair(deadline.time_since_epoch(), &cv));
    cv_.notify_all();
    BothLocks both{lock, own};
    cv.wait(both);
    waits_.erase(id);
  }
}

void ManualClock::advance(duration d) {
  std::lock_guard<std::mutex> lock(mutex_);
  elapsed_ += d;
  cv_.notify_all();
  for (auto& w : waits_) w.second.second->notify_all();
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds real_timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, real_timeout, [&] {
    auto unreached = deadlines_.lower_bound({elapsed_ + duration(1), 0});
    auto interruptible = interruptible_.upper_bound(elapsed_);
    int waiting = static_cast<int>(std::distance(unreached, deadlines_.end()) +
                                   std::distance(interruptible, interruptible_.end()));
    for (const auto& w : waits_) waiting += w.second.first > elapsed_ ? 1 : 0;
    return waiting >= n;
  });
}

}  // namespace dravon
