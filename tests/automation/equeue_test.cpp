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

std::unique_ptr<EqueueEvent> event(uint16_t code, uint16_t gid = 0, uint8_t channel = 0, const char* payload = nullptr) {
  auto e = std::make_unique<EqueueEvent>();
  e->eventCode = code;
  e->gid = gid;
  e->chID = channel;
  if (payload) e->payload = payload;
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
      seen_events_.push_back(*e);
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
  std::vector<EqueueEvent> seen_events_;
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

// A flood of state-change events (9999) of one device and channel leaves one pending, the newest,
// in the place of the first; other channels, devices and codes keep theirs.
TEST_F(EventQueueTest, PendingStateChangesOfADeviceAndChannelAreCoalesced) {
  queue_.equeue_thread_init();
  queue_.hold(true);
  ASSERT_TRUE(queue_.equeue_push(event(9999, 5, 0, "first")));
  ASSERT_TRUE(queue_.equeue_push(event(4003, 5, 0)));
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(queue_.equeue_push(event(9999, 5, 0, i == 9999 ? "newest" : "x")));
  ASSERT_TRUE(queue_.equeue_push(event(9999, 5, 1)));
  ASSERT_TRUE(queue_.equeue_push(event(9999, 6, 0)));
  ASSERT_TRUE(queue_.equeue_push(event(4003, 5, 0)));
  queue_.hold(false);
  ASSERT_TRUE(eventually([&] { return seen().size() == 5; }));
  EXPECT_EQ(seen(), (std::vector<uint16_t>{9999, 4003, 9999, 9999, 4003}));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(seen_events_[0].payload.value_or(""), "newest");
  EXPECT_EQ(seen_events_[2].chID, 1);
  EXPECT_EQ(seen_events_[3].gid, 6);
}

// The listener's push never waits for the event in hand: only a full ring makes it wait, until a
// slot is free again.
TEST_F(EventQueueTest, APushWaitsOnlyForAFullRing) {
  queue_.equeue_thread_init();
  gated_ = true;
  ASSERT_TRUE(queue_.equeue_push(event(1)));
  entered_.get_future().wait();  // event 1 is in hand
  for (uint16_t code = 2; code <= 20; ++code) ASSERT_TRUE(queue_.equeue_push(event(code)));
  auto late = std::async(std::launch::async, [&] { return queue_.equeue_push(event(21)); });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the ring is full";
  release_.set_value();
  EXPECT_TRUE(late.get());
  ASSERT_TRUE(eventually([&] { return seen().size() == 21; }));
}

}  // namespace
}  // namespace app::test
