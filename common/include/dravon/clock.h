// The time source of time-driven code (ticks, schedules, time-outs). Daemons use the system clock;
// tests inject a ManualClock and advance it, so nothing waits on real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace dravon {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  virtual ~Clock() = default;
  // Monotonic time, for intervals and time-outs.
  virtual time_point now() const = 0;
  // Wall-clock time, for time stamps and schedules.
  virtual std::chrono::system_clock::time_point wall() const = 0;
  // Blocks the calling thread for `d` of this clock's time.
  virtual void sleep_for(duration d) = 0;

  // The process's clock: the system clock unless a test installed another one.
  static Clock& get();
  // Installs `clock` (not owned) as the process's clock; nullptr restores the system clock.
  static void install(Clock* clock);
};

class SystemClock final : public Clock {
 public:
  time_point now() const override;
  std::chrono::system_clock::time_point wall() const override;
  void sleep_for(duration d) override;
};

// A clock that moves only when a test advances it. Sleepers wake when the time they wait for has
// been reached; `wait_for_sleepers` lets a test wait until its threads are parked before it advances.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});

  time_point now() const override;
  std::chrono::system_clock::time_point wall() const override;
  void sleep_for(duration d) override;

  void advance(duration d);
  // Blocks until at least `n` threads sleep on this clock for a time not reached yet, or
  // `real_timeout` passes; true if they do.
  bool wait_for_sleepers(int n, std::chrono::milliseconds real_timeout = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  duration elapsed_{0};
  std::chrono::system_clock::time_point wall_start_;
  std::multiset<duration> deadlines_;  // of the threads sleeping now
};

}  // namespace dravon
