// Slow clients through a real Apache: connections that send a byte every 10 s are dropped by the
// request time-outs, and while 40 of them hold connections (coming back as soon as they are
// dropped) a normal request still gets its answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dravon/unique_fd.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One slow client until `until`: connects, sends one byte of a request line every 10 s, and
// connects again when the server drops it; counts the drops.
void slow_client(int port, Clock::time_point until, std::atomic<int>& drops) {
  while (Clock::now() < until) {
    dravon::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    bool open = true;
    for (const char* next = "GET /sdk.cgi?json=x HTTP/1.1\r\n"; open && *next && Clock::now() < until; ++next) {
      if (::send(fd.get(), next, 1, MSG_NOSIGNAL) != 1) break;
      const auto wake = std::min(until, Clock::now() + 10s);
      while (open && Clock::now() < wake) {
        pollfd p{fd.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) > 0) {
          char buf[512];
          open = ::recv(fd.get(), buf, sizeof buf, 0) > 0;  // the server's answer or close: dropped
        }
      }
    }
    if (!open) ++drops;
  }
}

class SlowClients : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start();
  }
};

TEST_F(SlowClients, AreDroppedAndLeaveRoomForNormalRequests) {
  const auto until = Clock::now() + 30s;  // beyond the first drops (20 s on) and the clients' return
  std::atomic<int> drops{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 40; ++i) clients.emplace_back(slow_client, port(), until, std::ref(drops));
  // They hold connections once the server has started children for them (it doubles its new
  // children each second).
  std::this_thread::sleep_for(7s);
  int answered = 0, asked = 0;
  while (Clock::now() + 3s < until) {
    ++asked;
    const HttpReply r = curl({"--max-time", "5", url("/sdk.cgi?json=%7B%7D")});
    EXPECT_EQ(r.status, 200) << "request " << asked;
    answered += r.status == 200 && r.body == kUnknownCommandReply;
    std::this_thread::sleep_for(2s);
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, asked);
  EXPECT_GT(drops.load(), 0) << "the request time-outs drop slow clients";
}

}  // namespace
}  // namespace dravon::test
