// The event ring and its consumer thread. The callback runs outside the ring's mutex; a push waits
// while the ring is full, so the bus, not the ring, buffers a burst of events while the handler
// talks to the controller daemon. A state-change event (9999) of a device and channel that is
// still pending is replaced by the newer one: a flood of them costs one "getdevice" each.
#include "engine/equeue.h"

#include "engine/globals.h"

namespace app {

EventQueue equeue;

EventQueue::~EventQueue() { stop(); }

void EventQueue::equeue_doEvent_register(EqueueCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

int EventQueue::equeue_thread_init() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return 0;
  for (auto& slot : ring_) slot.reset();
  head_ = tail_ = 0;
  quit_ = false;
  started_ = true;
  thread_ = std::thread(&EventQueue::equeueThread, this);
  return 0;
}

bool EventQueue::quitting() const { return quit_ || app_quit.load() != 0; }

bool EventQueue::equeueIsFull() const { return (tail_ + 1) % kSlots == head_; }

bool EventQueue::equeueIsEmpty() const { return head_ % kSlots == tail_ % kSlots; }

bool EventQueue::equeue_push(std::unique_ptr<EqueueEvent> event) {
  if (!event) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_ || quitting()) return false;
  if (event->eventCode == kEventStateChange) {
    for (int i = (head_ + 1) % kSlots; !equeueIsEmpty() && i != (tail_ + 1) % kSlots; i = (i + 1) % kSlots) {
      EqueueEvent* pending = ring_[i].get();
      if (pending && pending->eventCode == kEventStateChange && pending->gid == event->gid &&
          pending->chID == event->chID) {
        ring_[i] = std::move(event);
        return true;
      }
    }
  }
  // The consumer empties the ring unless held (tests fill it): a full held ring drops the event.
  cond_.wait(lock, [&] { return !equeueIsFull() || held_ || !started_ || quitting(); });
  if (!started_ || quitting() || equeueIsFull()) return false;  // dropped silently
  tail_ = (tail_ + 1) % kSlots;
  ring_[tail_] = std::move(event);
  cond_.notify_all();
  return true;
}

void EventQueue::equeuePopAndDispatch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (quitting()) return;
  if (equeueIsEmpty() || held_) {
    cond_.wait(lock);
    return;
  }
  head_ = (head_ + 1) % kSlots;
  std::unique_ptr<EqueueEvent> event = std::move(ring_[head_]);
  EqueueCallback callback = callback_;
  cond_.notify_all();  // a slot is free again
  lock.unlock();
  if (event && callback) callback(std::move(event));
}

void EventQueue::equeueThread() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quitting()) break;
    }
    equeuePopAndDispatch();
  }
  equeueDrain();
}

void EventQueue::equeueDrain() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!equeueIsEmpty()) {
    head_ = (head_ + 1) % kSlots;
    ring_[head_].reset();
  }
  cond_.notify_all();
}

void EventQueue::hold(bool held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = held;
  cond_.notify_all();
}

void EventQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    quit_ = true;
    cond_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
}

}  // namespace app
