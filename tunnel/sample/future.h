// One-shot hand-over of a result between two threads: the loop thread of an instance sets it, the
// thread that started the instance waits for it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "p2p_result.h"

namespace velmor {

struct future {
  P2PResultValue value;
  std::mutex mutex;
  std::condition_variable condition;
  bool set = false;
};

void init_future(future* f);
void free_future(future* f);
// Stores a copy (a later value replaces an earlier one) and wakes the waiter.
void set_future_value(future* f, const P2PResultValue& value);
// Waits until a value has been set (at once when it was) and copies it out.
P2PResultValue get_future_value(future* f);

}  // namespace velmor
