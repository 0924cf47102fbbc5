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

// One slow connection: its head, sent at once, and the rest at `rate` bytes a second (its first
// byte at once), whatever the length of the ticks.
struct SlowSender {
  std::string head;
  std::string rest;
  double rate;
  UniqueFd fd;
  Clock::time_point connected;
  size_t sent = 0;  // of the rest
  int drops = 0;    // times the server closed or answered it
};

// Runs every sender until `done` (at most 2 minutes); one the server dropped connects again and
// starts over.
void run_senders(std::vector<SlowSender>& senders, int port, const std::atomic<bool>& done) {
  const auto until = Clock::now() + 120s;
  while (!done && Clock::now() < until) {
    for (auto& s : senders) {
      char buf[512];
      if (s.fd && ::recv(s.fd.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) {
        s.fd.reset();
        ++s.drops;
      }
      if (!s.fd) {
        // Connected while it waits in the server's backlog; the head fits the socket's buffer.
        s.fd = connect_loopback(port);
        s.connected = Clock::now();
        s.sent = 0;
        if (s.fd && !s.head.empty()) ::send(s.fd.get(), s.head.data(), s.head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (!s.fd) continue;
      const double seconds = std::chrono::duration<double>(Clock::now() - s.connected).count();
      const size_t due = std::min(s.rest.size(), 1 + static_cast<size_t>(s.rate * seconds));
      if (due <= s.sent) continue;
      const ssize_t n = ::send(s.fd.get(), s.rest.data() + s.sent, due - s.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) s.sent += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(kTick);
  }
}

// The senders on a thread of their own until stopped (also when the test ends early).
struct Crowd {
  std::vector<SlowSender> senders;
  std::atomic<bool> done{false};
  std::thread thread;

  void start(int port) {
    thread = std::thread([this, port] { run_senders(senders, port, done); });
  }
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  ~Crowd() { stop(); }
  // Drops of the senders [from, to), once stopped.
  int drops(size_t from, size_t to) const {
    int n = 0;
    for (size_t i = from; i < to; ++i) n += senders[i].drops;
    return n;
  }
};

class SlowClients : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start();
  }
};

TEST_F(SlowClients, AreDroppedOrHeldAsideAndNormalRequestsAreAnsweredAtOnce) {
  Crowd crowd;
  for (int i = 0; i < kHeaderSenders; ++i)
    crowd.senders.push_back({"", "GET /sdk.cgi?json=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0.1, {}, {}});
  const std::string body_head = "POST /sdk.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\n";
  for (int i = 0; i < kBodySenders; ++i)
    crowd.senders.push_back({body_head, "json=" + std::string(999995, 'b'), 600, {}, {}});
  crowd.start(port());
  // The server starts children for them at its own pace (it doubles its new children each second,
  // up to 32 a second): about 15 s for all of them, longer on a busy machine.
  ASSERT_TRUE(eventually(
      [&] {
        std::this_thread::sleep_for(100ms);  // each count reads every process's status
        return web_->children() >= kHeaderSenders + kBodySenders;
      },
      60s))
      << web_->children() << " children";
  // 25 s: the header senders the server took first are dropped (after 20 s) and come back.
  const auto measured_until = Clock::now() + 25s;
  int answered = 0, asked = 0;
  while (Clock::now() < measured_until) {
    ++asked;
    const HttpReply r = curl({"--max-time", "5", url("/sdk.cgi?json=%7B%7D")});
    EXPECT_EQ(r.status, 200) << "request " << asked;
    answered += r.status == 200 && r.body == kUnknownCommandReply;
    std::this_thread::sleep_for(1s);
  }
  crowd.stop();
  EXPECT_EQ(answered, asked);
  EXPECT_GT(crowd.drops(0, kHeaderSenders), 0) << "the header time-out drops slow header senders";
  EXPECT_EQ(crowd.drops(kHeaderSenders, crowd.senders.size()), 0) << "bodies at the minimum rate are held";
}

}  // namespace
}  // namespace dravon::test
