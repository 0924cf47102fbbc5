// The time source of time-driven code (ticks, schedules, time-outs). Daemons use the system clock;
// tests inject a ManualClock and advance it, so nothing waits on real time.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace dravon {

// A flag that ends one thread's interruptible sleep (Clock::sleep_interruptible). Raised by
// Clock::interrupt from another thread; it stays raised until that sleep (or the next one, when
// nobody sleeps on it yet) consumes it.
class SleepInterrupt {
 public:
  bool raised() const { return raised_.load(); }

 private:
  friend class Clock;
  friend class SystemClock;
  friend class ManualClock;
  std::atomic<bool> raised_{false};
};

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  virtual ~Clock() = default;
  // Monotonic time, for intervals and time-outs.
  virtual time_point now() const = 0;
  // Wall-clock time, for time stamps and schedules.
  virtual std::chrono::system_clock::time_point wall() const = 0;
  // Blocks the calling thread for `d` of this clock's time, or less when wake() is called: the
  // caller reads now() to learn how much time is left.
  virtual void sleep_for(duration d) = 0;
  // Ends every sleep_for in progress at once; when none is in progress, the next one (on any
  // thread) returns at once. Callable from any thread, not from a signal handler.
  virtual void wake() {}
  // Blocks the calling thread for `d` of this clock's time, or until interrupt(`in`): true when
  // the interrupt ended it (the interrupt is then consumed), false when the time ran out. wake()
  // does not end it. (This default, for clocks that do not override it, sleeps the whole time.)
  virtual bool sleep_interruptible(duration d, SleepInterrupt& in);
  // Raises `in`: ends the sleep on it in progress, or else the next one at once. Any thread, not
  // a signal handler.
  virtual void interrupt(SleepInterrupt& in);
  // Waits on `cv` (with `lock` held) until `pred()` holds or this clock reaches `deadline`, and
  // returns pred(). Whoever changes what `pred` reads does so, or at least takes `lock`'s mutex,
  // before cv.notify_all(). `pred` runs with `lock` held and no lock of the clock's. The default
  // suits clocks that follow std::chrono::steady_clock.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                          const std::function<bool()>& pred);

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
  void wake() override;
  bool sleep_interruptible(duration d, SleepInterrupt& in) override;
  void interrupt(SleepInterrupt& in) override;

 private:
  std::mutex interruptMutex_;
  std::condition_variable interruptCv_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t wakes_ = 0;    // wake() calls so far
  int unwoken_ = 0;       // sleepers that no wake() has reached yet
  bool pending_ = false;  // a wake() that found nobody asleep
};

// A clock that moves only when a test advances it. Sleepers wake when the time they wait for has
// been reached; `wait_for_sleepers` lets a test wait until its threads are parked before it advances.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});

  time_point now() const override;
  std::chrono::system_clock::time_point wall() const override;
  void sleep_for(duration d) override;
  void wake() override;
  bool sleep_interruptible(duration d, SleepInterrupt& in) override;
  void interrupt(SleepInterrupt& in) override;

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, time_point deadline,
                  const std::function<bool()>& pred) override;

  void advance(duration d);
  // Blocks until at least `n` threads sleep (interruptibly too) or wait (wait_until) on this clock for a time not
  // reached yet, or `real_timeout` passes; true if they do.
  bool wait_for_sleepers(int n, std::chrono::milliseconds real_timeout = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  duration elapsed_{0};
  std::chrono::system_clock::time_point wall_start_;
  // The deadlines of the threads sleeping now, each with an id of its own; a wake() removes them.
  std::set<std::pair<duration, uint64_t>> deadlines_;
  uint64_t sleeps_ = 0;  // ids handed out
  uint64_t wakes_ = 0;
  bool pending_ = false;
  // The deadlines of the threads in sleep_interruptible now (wake() leaves them alone).
  std::multiset<duration> interruptible_;
  // The threads in wait_until now, by id: the deadline and the condition that advance() notifies.
  std::map<uint64_t, std::pair<duration, std::condition_variable_any*>> waits_;
};

}  // namespace dravon
