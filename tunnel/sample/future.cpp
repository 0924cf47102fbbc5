// One-shot result hand-over between an instance's loop thread and its starter.
#include "future.h"

namespace velmor {

void init_future(future* f) {
  std::lock_guard<std::mutex> lock(f->mutex);
  f->value = P2PResultValue{};
  f->set = false;
}

void free_future(future* f) { init_future(f); }

void set_future_value(future* f, const P2PResultValue& value) {
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->value = value;
    f->set = true;
  }
  f->condition.notify_one();
}

P2PResultValue get_future_value(future* f) {
  std::unique_lock<std::mutex> lock(f->mutex);
  f->condition.wait(lock, [f] { return f->set; });
  return f->value;
}

}  // namespace velmor
