// The event queue: device events go from the D-Bus listener into a ring of 20 slots (at most 19
// events), and one consumer thread hands them, in arrival order, to the registered callback
// (doEvent). The only path from the D-Bus service to the event handling.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace app {

// One device event on its way from the D-Bus listener to the event handler.
struct EqueueEvent {
  uint16_t eventCode = 0;
  uint16_t gid = 0;
  uint8_t chID = 0;
  std::optional<std::string> payload;  // the event's JSON text, when it came with one
};

// Receives each event; owns it from then on.
using EqueueCallback = std::function<int(std::unique_ptr<EqueueEvent>)>;

class EventQueue {
 public:
  static constexpr int kSlots = 20;
  static constexpr uint16_t kEventStateChange = 9999;

  EventQueue() = default;
  ~EventQueue();  // stop()
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void equeue_doEvent_register(EqueueCallback callback);
  // Clears the slots and starts the consumer thread; 0.
  int equeue_thread_init();
  // Queues one event: false (the event dropped) before the consumer started, while app_quit is
  // set or after stop(), and when 19 events wait while the ring is held. Waits while 19 events
  // wait otherwise; never for the callback. A state-change event (9999) replaces a pending one of
  // the same device and channel in its place.
  bool equeue_push(std::unique_ptr<EqueueEvent> event);
  // Ends the consumer: it finishes the event in hand, drops the others and ends; joins it.
  void stop();

  // Keeps the consumer from taking events while set (events stay queued); for tests that fill
  // the ring.
  void hold(bool held);

 private:
  bool equeueIsFull() const;   // with the mutex held
  bool equeueIsEmpty() const;  // with the mutex held
  void equeuePopAndDispatch();
  void equeueThread();
  void equeueDrain();
  bool quitting() const;  // with the mutex held

  std::array<std::unique_ptr<EqueueEvent>, kSlots> ring_;
  int head_ = 0;  // slot taken last
  int tail_ = 0;  // slot filled last
  std::thread thread_;
  bool started_ = false;
  bool quit_ = false;
  bool held_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
  EqueueCallback callback_;
};

// The daemon's queue.
extern EventQueue equeue;

}  // namespace app
