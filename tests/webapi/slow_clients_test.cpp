// Slow clients through a real Apache: 300 connections sending their headers a byte every 10 s (30
// bytes/s in all) and 70 sending a body at 600 bytes/s each. The request time-outs drop the header
// senders (they come back as soon as they are dropped), the body senders stay within the minimum
// rate, and while all of them hold children a normal request still gets its answer at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dravon/unique_fd.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kHeaderSenders = 300;
constexpr int kBodySenders = 70;
constexpr auto kTick = 100ms;

// One slow connection: its head, sent at once, and the rest, sent a few bytes at a time.
struct SlowSender {
  std::string head;
  std::string rest;
  size_t per_tick;  // bytes of the rest sent on each of its ticks
  int every;        // ticks between its sends
  int phase;        // its first tick, so that the senders do not all send at once
  UniqueFd fd;
  size_t sent = 0;  // of the rest
};

// Runs every sender on one thread until `until`: each sends its share on its ticks, and one the
// server dropped (closed, or answered) connects again from the start. Counts the drops.
void run_senders(std::vector<SlowSender>& senders, int port, Clock::time_point until, std::atomic<int>& drops) {
  for (int tick = 0; Clock::now() < until; ++tick) {
    for (auto& s : senders) {
      char buf[512];
      if (s.fd && ::recv(s.fd.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) {
        s.fd.reset();  // an answer or the close: the server dropped it
        ++drops;
      }
      if (!s.fd) {
        // Connected while it waits in the server's backlog; the head fits the socket's buffer.
        s.fd = connect_loopback(port);
        s.sent = 0;
        if (s.fd && !s.head.empty()) ::send(s.fd.get(), s.head.data(), s.head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (!s.fd || (tick + s.phase) % s.every != 0 || s.sent >= s.rest.size()) continue;
      const ssize_t n = ::send(s.fd.get(), s.rest.data() + s.sent, std::min(s.per_tick, s.rest.size() - s.sent),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) s.sent += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(kTick);
  }
}

class SlowClients : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start();
  }
};

TEST_F(SlowClients, AreDroppedOrHeldAsideAndNormalRequestsAreAnsweredAtOnce) {
  std::vector<SlowSender> senders;
  for (int i = 0; i < kHeaderSenders; ++i)
    senders.push_back({"", "GET /sdk.cgi?json=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1, 100, i % 100, {}});
  const std::string body_head = "POST /sdk.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\n";
  // 60 bytes a tick: 600 bytes/s, above the server's minimum rate.
  for (int i = 0; i < kBodySenders; ++i) senders.push_back({body_head, "json=" + std::string(999995, 'b'), 60, 1, 0, {}});
  // Beyond the header senders' first drops (20 s after the server took them) and their return.
  const auto until = Clock::now() + 50s;
  std::atomic<int> drops{0};
  std::thread crowd([&] { run_senders(senders, port(), until, drops); });
  // The server starts children for them at its own pace (it doubles its new children each second,
  // up to 32 a second): about 15 s for all of them.
  std::this_thread::sleep_for(25s);
  int answered = 0, asked = 0;
  while (Clock::now() + 3s < until) {
    ++asked;
    const HttpReply r = curl({"--max-time", "3", url("/sdk.cgi?json=%7B%7D")});
    EXPECT_EQ(r.status, 200) << "request " << asked;
    answered += r.status == 200 && r.body == kUnknownCommandReply;
    std::this_thread::sleep_for(1s);
  }
  crowd.join();
  EXPECT_EQ(answered, asked);
  EXPECT_GT(drops.load(), 0) << "the request time-outs drop slow header senders";
}

}  // namespace
}  // namespace dravon::test
