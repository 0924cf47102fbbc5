// A UDP impairment relay between two endpoints on 127.0.0.1, for the tests of the kit's UDP
// transports: each side sends to its own relay port, and the relay forwards every datagram to the
// other side from the other relay port, after a seeded draw decides whether it is dropped,
// duplicated, delayed, or held back long enough for later ones to overtake it. Runs on a thread of
// its own until the object goes away; the impairments may be changed while it runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "dravon/unique_fd.h"

namespace velmor::test {

struct RelayImpairment {
  int drop_percent = 0;
  int duplicate_percent = 0;
  int reorder_percent = 0;  // held back by 3 x (delay + jitter) + 5 ms
  int delay_ms = 0;         // every datagram, plus 0..jitter_ms
  int jitter_ms = 0;
};

class UdpRelay {
 public:
  UdpRelay(uint16_t a_port, uint16_t b_port, uint32_t seed, RelayImpairment impairment)
      : a_port_(a_port), b_port_(b_port), rng_(seed), impairment_(impairment) {
    for (auto* side : {&side_a_, &side_b_}) {
      side->fd = dravon::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
      struct sockaddr_in sin = loopback(0);
      ::bind(side->fd.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
      socklen_t len = sizeof sin;
      ::getsockname(side->fd.get(), reinterpret_cast<struct sockaddr*>(&sin), &len);
      side->port = ntohs(sin.sin_port);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Where A sends (A's peer) and where B sends.
  uint16_t port_for_a() const { return side_a_.port; }
  uint16_t port_for_b() const { return side_b_.port; }
  void set_impairment(RelayImpairment impairment) {
    std::lock_guard<std::mutex> lock(mutex_);
    impairment_ = impairment;
  }
  uint64_t forwarded() const { return forwarded_; }
  uint64_t dropped() const { return dropped_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Side {
    dravon::UniqueFd fd;
    uint16_t port = 0;
  };
  struct Pending {
    int fd;
    uint16_t to;
    std::vector<uint8_t> bytes;
  };

  static struct sockaddr_in loopback(uint16_t port) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
  }

  bool chance(int percent) { return percent > 0 && static_cast<int>(rng_() % 100) < percent; }

  void schedule(int fd, uint16_t to, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const RelayImpairment& m = impairment_;
    if (chance(m.drop_percent)) {
      ++dropped_;
      return;
    }
    const int copies = chance(m.duplicate_percent) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      int delay = m.delay_ms + (m.jitter_ms > 0 ? static_cast<int>(rng_() % (m.jitter_ms + 1)) : 0);
      if (chance(m.reorder_percent)) delay += 3 * (m.delay_ms + m.jitter_ms) + 5;
      queue_.emplace(Clock::now() + std::chrono::milliseconds(delay), Pending{fd, to, bytes});
    }
  }

  void receive(Side& from, Side& out, uint16_t to) {
    uint8_t buf[65536];
    for (ssize_t n; (n = ::recv(from.fd.get(), buf, sizeof buf, 0)) >= 0;)
      schedule(out.fd.get(), to, std::vector<uint8_t>(buf, buf + n));
  }

  void send_due() {
    const auto now = Clock::now();
    while (!queue_.empty() && queue_.begin()->first <= now) {
      const Pending& p = queue_.begin()->second;
      struct sockaddr_in sin = loopback(p.to);
      ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
      ++forwarded_;
      queue_.erase(queue_.begin());
    }
  }

  void run() {
    while (!stop_) {
      struct pollfd fds[2] = {{side_a_.fd.get(), POLLIN, 0}, {side_b_.fd.get(), POLLIN, 0}};
      ::poll(fds, 2, 1);
      // What A sends goes out to B from B's relay port, and the other way round.
      receive(side_a_, side_b_, b_port_);
      receive(side_b_, side_a_, a_port_);
      send_due();
    }
  }

  const uint16_t a_port_, b_port_;
  Side side_a_, side_b_;
  std::mt19937 rng_;
  std::mutex mutex_;  // impairment_ and rng_, between the relay's thread and the test's
  RelayImpairment impairment_;
  std::multimap<Clock::time_point, Pending> queue_;  // relay thread only
  std::atomic<uint64_t> forwarded_{0}, dropped_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmor::test
