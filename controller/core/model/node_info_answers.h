// The answers to Request Node Info that the serial thread receives (Application Update: a node's
// information, or "request failed"), so that the interview can wait for the node it asked before
// it reads the node's classes. Marks are positions in one running count, so no reset is needed.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class NodeInfoAnswers {
 public:
  using Mark = uint32_t;

  // Taken before the request; answers received later count for WaitFor.
  Mark Now() const {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
  }
  // Serial thread: `node` sent its information.
  void Received(uint8_t node) {
    {
      std::lock_guard<std::mutex> g(lock_);
      receivedAt_[node] = ++count_;
    }
    changed_.notify_all();
  }
  // Serial thread: the module gave up a request (the report does not name the node).
  void Failed() {
    {
      std::lock_guard<std::mutex> g(lock_);
      failedAt_ = ++count_;
    }
    changed_.notify_all();
  }
  // True once `node` has answered or a request has failed after `mark`; false after `bound`.
  bool WaitFor(uint8_t node, Mark mark, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, bound, [&] { return After(receivedAt_[node], mark) || After(failedAt_, mark); });
  }

 private:
  // Whether `at` was counted after `mark` (the count may wrap).
  static bool After(Mark at, Mark mark) { return at != 0 && static_cast<int32_t>(at - mark) > 0; }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  Mark count_ = 0;                      // lock_
  Mark failedAt_ = 0;                   // lock_
  std::array<Mark, 256> receivedAt_{};  // per node; lock_
};
