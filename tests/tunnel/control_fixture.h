// The control server as the host and client tests play it: a plain listening socket on 127.0.0.1
// that accepts the instance's control link, reads its frames and sends frames the test builds, and
// a manual clock advanced in steps that the instance's loop thread gets to see.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dravon/clock.h"
#include "dravon/unique_fd.h"
#include "loop_fixture.h"
#include "process.h"
#include "recording_client.h"

namespace velmor::test {

// Polls `done` every millisecond for up to ten real seconds: what an instance's own thread does may
// take that long on a loaded machine.
template <class F>
bool poll_ms(F done) {
  return dravon::test::eventually(done, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

class FakeControl {
 public:
  FakeControl() {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    socklen_t len = sizeof sin;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    ::fcntl(listener_.get(), F_SETFL, O_NONBLOCK);
  }
  uint16_t port() const { return port_; }
  // Waits for the instance to connect (`poll_ms`).
  bool accept() {
    poll_ms([&] {
      conn_.reset(::accept(listener_.get(), nullptr, nullptr));
      return bool(conn_);
    });
    if (conn_) ::fcntl(conn_.get(), F_SETFL, O_NONBLOCK);
    return bool(conn_);
  }
  void send(uint32_t command, const std::string& payload = "") {
    std::string bytes = frame_of(command, payload);
    ASSERT_EQ(::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The frames received so far.
  const std::vector<RecordingClient::Frame>& frames() {
    read();
    return reader_.frames;
  }
  std::vector<uint32_t> commands() {
    std::vector<uint32_t> c;
    for (const auto& f : frames()) c.push_back(f.command);
    return c;
  }
  // Waits for the n-th frame (`poll_ms`).
  bool wait_frames(size_t n) {
    return poll_ms([&] { return frames().size() >= n; });
  }
  // True once the instance closed the link (waits as `poll_ms`).
  bool wait_closed() {
    return poll_ms([&] {
      read();
      return closed_;
    });
  }
  void drop() { conn_.reset(); }

 private:
  void read() {
    if (!conn_ || closed_) return;
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(conn_.get(), buf, sizeof buf, 0);
      if (n == 0) closed_ = true;
      if (n <= 0) return;
      dealwithIncomingData(&reader_, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
    }
  }
  dravon::UniqueFd listener_{::socket(AF_INET, SOCK_STREAM, 0)};
  dravon::UniqueFd conn_;
  uint16_t port_ = 0;
  bool closed_ = false;
  RecordingClient reader_;
};

// Moves the manual clock and gives the loop thread's timers (polled every millisecond) time to see
// it.
inline void advance(dravon::ManualClock& clock, std::chrono::milliseconds d) {
  clock.advance(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// A fixed-width text field as the records carry it.
inline std::string field(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, '\0');
  return s;
}

// A NicInfo built field by field.
inline std::string nic_record(const std::string& sid, const std::string& version, const std::string& client,
                              uint32_t count, uint32_t types, uint32_t timeout) {
  return field(sid, 128) + field(version, 127) + field(client, 257) + le32(count) + le32(types) + le32(timeout);
}

// A connect notification (server -> host) for a client id, the servers and the relay empty.
inline std::string notification_record(const std::string& client, const std::string& relay = "",
                                       uint16_t relayPort = 0) {
  std::string s = std::string(2, '\0') + field("", 255) + field(client, 255);
  for (int i = 0; i < 5; ++i) s += field("", 32);
  return s + field(relay, 32) + le32(relayPort).substr(0, 2);
}

}  // namespace velmor::test
