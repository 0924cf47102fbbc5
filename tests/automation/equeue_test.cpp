// The event ring: 19 events at most, dispatched one at a time in arrival order; nothing taken
// before the consumer starts or once the process stops.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "engine/equeue.h"
#include "engine/globals.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;

std::unique_ptr<EqueueEvent> event(uint16_t code) {
  auto e = std::make_unique<EqueueEvent>();
  e->eventCode = code;
  return e;
}

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_.equeue_doEvent_register([this](std::unique_ptr<EqueueEvent> e) {
      if (gated_.exchange(false)) {
        entered_.set_value();
        release_.get_future().wait();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(e->eventCode);
      return 0;
    });
  }
  void TearDown() override {
    queue_.stop();
    app_quit = 0;
  }
  std::vector<uint16_t> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  EventQueue queue_;
  std::mutex mutex_;
  std::vector<uint16_t> seen_;
  std::atomic<bool> gated_{false};  // when set, the next callback says so and waits for release_
  std::promise<void> entered_, release_;
};

TEST_F(EventQueueTest, HoldsNineteenEventsAndDispatchesThemInOrder) {
  queue_.equeue_thread_init();
  queue_.hold(true);
  std::vector<uint16_t> pushed;
  for (uint16_t code = 1; code <= 20; ++code)
    if (queue_.equeue_push(event(code))) pushed.push_back(code);
  ASSERT_EQ(pushed.size(), 19u) << "one slot of the 20 always stays free";
  queue_.hold(false);
  ASSERT_TRUE(eventually([&] { return seen().size() == 19; }));
  EXPECT_EQ(seen(), pushed);
  EXPECT_TRUE(queue_.equeue_push(event(21))) << "the ring takes events again once emptied";
}

TEST_F(EventQueueTest, TakesNothingBeforeTheConsumerStartsOrAfterItStopped) {
  EXPECT_FALSE(queue_.equeue_push(event(1)));
  queue_.equeue_thread_init();
  EXPECT_FALSE(queue_.equeue_push(nullptr));
  EXPECT_TRUE(queue_.equeue_push(event(2)));
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
  queue_.stop();
  EXPECT_FALSE(queue_.equeue_push(event(3)));
  EXPECT_EQ(seen(), std::vector<uint16_t>{2});
}

TEST_F(EventQueueTest, OnQuitOnlyTheEventInHandIsFinished) {
  queue_.equeue_thread_init();
  queue_.hold(true);
  for (uint16_t code = 1; code <= 5; ++code) ASSERT_TRUE(queue_.equeue_push(event(code)));
  gated_ = true;
  queue_.hold(false);
  entered_.get_future().wait();  // event 1 is in hand
  app_quit = 1;
  release_.set_value();
  EXPECT_FALSE(queue_.equeue_push(event(6)));
  queue_.stop();
  EXPECT_EQ(seen(), std::vector<uint16_t>{1});
}

}  // namespace
}  // namespace app::test
