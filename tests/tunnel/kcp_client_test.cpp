// The KCP client on a real loop and UDP socket on 127.0.0.1, its time on a manual clock. The far
// end is a plain socket with our KCP on it (kcp_endpoint.h), so the test sees every datagram and
// message the client sends and crafts those it receives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "dravon/clock.h"
#include "dravon/unique_fd.h"
#include "kcp_client.h"
#include "kcp_endpoint.h"
#include "peer_run.h"
#include "uv_helpers.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::Endpoint;

const std::string kPrefix(4, '\0');

std::string frame_of(uint32_t command, const std::string& payload) {
  auto p = alloc_CBasePacket(command, static_cast<uint32_t>(payload.size()), payload.data());
  return std::string(reinterpret_cast<const char*>(getPktRawPacketPtr(p.get())), getPktRawPacketLength(p.get()));
}

// A plain UDP socket on 127.0.0.1 with a KCP end on it.
struct Peer {
  Peer() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    port = test::bind_loopback(fd.get());
  }
  void send_to(uint16_t to, const Datagram& d) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(to);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd.get(), d.data(), d.size(), 0, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
  }
  // Flushes the KCP end and sends what it produced.
  void flush_to(uint16_t to) {
    ikcp_flush(end.kcp.get());
    for (const auto& d : end.take()) send_to(to, d);
  }
  std::vector<Datagram> received() {
    std::vector<Datagram> out;
    uint8_t buf[65536];
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) >= 0;) out.emplace_back(buf, buf + n);
    return out;
  }
  // Feeds what arrived to the KCP end; its messages.
  std::vector<std::string> messages() {
    for (const auto& d : received()) end.input(d);
    std::vector<std::string> out;
    while (auto m = end.take_message()) out.push_back(*m);
    return out;
  }

  dravon::UniqueFd fd;
  uint16_t port = 0;
  Endpoint end;
};

struct Events {
  std::vector<std::pair<uint32_t, std::string>> frames;
  int disconnects = 0;
  int high = 0, low = 0;
  std::vector<int> waiting_at_low;
  bool free_on_frame = false;
  KCPClient* client = nullptr;

  void attach(KCPClient* c) {
    client = c;
    setPacketHandler(c, [](void* self, BaseReliableClient*, CBasePacket* p) {
      auto* e = static_cast<Events*>(self);
      e->frames.emplace_back(GetPktCommandID(p), std::string(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p)));
      if (e->free_on_frame) {
        free_KCPClient(e->client);
        e->client = nullptr;
      }
    }, this);
    setDisconnectCB(c, [](void* self, BaseReliableClient*) { ++static_cast<Events*>(self)->disconnects; }, this);
    setHighWaterCB(c, [](void* self) { ++static_cast<Events*>(self)->high; }, this);
    setLowWaterCB(c, [](void* self) {
      auto* e = static_cast<Events*>(self);
      ++e->low;
      e->waiting_at_low.push_back(ikcp_waitsnd(e->client->kcp.get()));
    }, this);
  }
};

class KcpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ASSERT_EQ(uv_loop_init(&loop_), 0);
    auto local = alloc_InetAddressByIPPort("127.0.0.1", 0);
    udp_ = alloc_CUDPClient(&loop_, local.get());
    struct sockaddr_storage ss {};
    int len = sizeof ss;
    uv_udp_getsockname(udp_->handle, reinterpret_cast<struct sockaddr*>(&ss), &len);
    port_ = ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
    auto to = alloc_InetAddressByIPPort("127.0.0.1", peer_.port);
    client_ = alloc_KCPClient(&loop_, udp_, to.get());
    ASSERT_NE(client_, nullptr);
    events_.attach(client_);
    settle();
  }
  void TearDown() override {
    if (events_.client) free_KCPClient(events_.client);
    free_CUDPClient(udp_);
    settle();
    uv_walk(&loop_, [](uv_handle_t* h, void*) { ADD_FAILURE() << "handle left open: " << uv_handle_type_name(h->type); }, nullptr);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
    dravon::Clock::install(nullptr);
  }
  // Runs the loop for a few real milliseconds: datagrams and due ticks are handled.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(300us);
    }
  }
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    settle();
  }
  uint32_t now_ms() { return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count()); }
  // The peer sends these messages, all in one datagram when they fit.
  void peer_sends(const std::vector<std::string>& messages) {
    ikcp_update(peer_.end.kcp.get(), now_ms());
    for (const auto& m : messages) peer_.end.send(m);
    peer_.flush_to(port_);
    settle();
  }
  // Both ends run, 40 ms at a time, until `done` or `rounds` ticks: the peer takes what
  // arrived and acknowledges or resends; the client ticks. Messages the peer got are in `got`.
  bool exchange(const std::function<bool()>& done, std::vector<std::string>* got = nullptr, int rounds = 250) {
    for (int round = 0; round < rounds; ++round) {
      if (done()) return true;
      for (auto& m : peer_.messages())
        if (got) got->push_back(std::move(m));
      ikcp_update(peer_.end.kcp.get(), now_ms());
      peer_.flush_to(port_);
      advance(40ms);
    }
    return done();
  }

  dravon::ManualClock clock_;
  uv_loop_t loop_;
  CUDPClient* udp_ = nullptr;
  uint16_t port_ = 0;
  Peer peer_;
  KCPClient* client_ = nullptr;
  Events events_;
};

TEST_F(KcpClientTest, EachRawSendIsOneMessageBehindFourZeroBytes) {
  const std::string frame = frame_of(7, "");
  ASSERT_EQ(frame.size(), 8u);
  SendBasePacket(client_, 7, 0, nullptr);
  SendUVRaw(client_, "", 0);
  SendBasePacket(client_, 9, 5, "hello");
  std::vector<std::string> got;
  ASSERT_TRUE(run_until([&] {
    for (auto& m : peer_.messages()) got.push_back(m);
    return got.size() == 3;
  }));
  EXPECT_EQ(got[0], kPrefix + frame);
  EXPECT_EQ(got[0].size(), 12u);
  EXPECT_EQ(got[1], kPrefix);  // what the peer takes for a close
  EXPECT_EQ(got[2], kPrefix + frame_of(9, "hello"));
  EXPECT_EQ(getSendBufferSize(client_), 8192);
  EXPECT_EQ(std::string(printIPAddress(getPeerAddress(client_).get())), "127.0.0.1:" + std::to_string(peer_.port));
}

TEST_F(KcpClientTest, ReceivedMessagesByTheirSize) {
  struct Row {
    const char* what;
    std::string message;
    int disconnects;
    uint64_t bytes;  // handed to the reassembly
  } rows[] = {
      {"a frame", kPrefix + frame_of(3, "abc"), 0, 11},
      {"five bytes", kPrefix + "x", 0, 1},
      {"four bytes", "\x01\x02\x03\x04", 1, 0},
      {"one byte", "z", 1, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    events_ = Events{};
    events_.attach(client_);
    const uint64_t before = getBytesReceived(client_);
    peer_sends({r.message});
    EXPECT_EQ(events_.disconnects, r.disconnects);
    EXPECT_EQ(getBytesReceived(client_) - before, r.bytes);
  }
  EXPECT_EQ(events_.frames.size(), 0u);
  ASSERT_EQ(getBytesReceived(client_), 12u);
}

TEST_F(KcpClientTest, EveryMessageOfADatagramIsDelivered) {
  peer_sends({kPrefix + frame_of(1, "one"), kPrefix + frame_of(2, "two"), kPrefix + frame_of(3, "three")});
  ASSERT_EQ(events_.frames.size(), 3u);
  EXPECT_EQ(events_.frames[2], (std::pair<uint32_t, std::string>{3, "three"}));
}

TEST_F(KcpClientTest, ACallbackThatFreesTheClientEndsTheTake) {
  events_.free_on_frame = true;
  peer_sends({kPrefix + frame_of(1, "one"), kPrefix + frame_of(2, "two"), kPrefix + frame_of(3, "three")});
  EXPECT_EQ(events_.frames.size(), 1u);
  EXPECT_EQ(events_.client, nullptr);
  // Freed from its own callback, it still sends the close message.
  auto msgs = peer_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "\xDE\xAD\xBE\xBF");
}

TEST_F(KcpClientTest, FreeingSendsOneCloseMessageAndThenNothing) {
  SendBasePacket(client_, 1, 2, "hi");
  ASSERT_TRUE(run_until([&] { return peer_.messages().size() == 1; }));
  free_KCPClient(events_.client);
  events_.client = nullptr;
  settle();
  std::vector<Datagram> after = peer_.received();
  int closes = 0;
  for (const auto& d : after)
    for (const auto& s : test::segments_of(d))
      if (s.h.cmd == IKCP_CMD_PUSH) closes += s.data == "\xDE\xAD\xBE\xBF";
  EXPECT_EQ(closes, 1);
  advance(1000ms);  // no timer left to resend it
  EXPECT_TRUE(peer_.received().empty());
}

TEST_F(KcpClientTest, TwentySecondsWithoutADatagramFromThePeerReportAtEveryTick) {
  advance(19000ms);
  peer_sends({kPrefix + "x"});  // the peer: the idle time starts again
  Peer stranger;                  // another source: changes nothing
  advance(19000ms);
  ikcp_update(stranger.end.kcp.get(), now_ms());
  stranger.end.send(kPrefix + frame_of(4, "forged"));
  stranger.flush_to(port_);
  settle();
  EXPECT_TRUE(events_.frames.empty());
  advance(1000ms);  // a tick exactly 20000 ms after the peer's datagram
  EXPECT_EQ(events_.disconnects, 0);
  advance(1ms);
  EXPECT_EQ(events_.disconnects, 0);
  advance(39ms);  // the next tick
  EXPECT_EQ(events_.disconnects, 1);
  advance(40ms);
  EXPECT_EQ(events_.disconnects, 2);
}

TEST_F(KcpClientTest, SendsTooLargeForOneMessageAreRefused) {
  std::string largest(kKcpMaxSend, 'x');
  SendUVRaw(client_, largest.data(), largest.size() + 1);
  EXPECT_EQ(ikcp_waitsnd(client_->kcp.get()), 0);
  SendUVRaw(client_, largest.data(), largest.size());
  EXPECT_EQ(ikcp_waitsnd(client_->kcp.get()), 96);  // 131072 bytes in 1376-byte segments
}

TEST_F(KcpClientTest, AMessageLargerThanTheMessageAreaEndsTheStream) {
  peer_sends({std::string(kKcpMessageArea + 1, '\0'), kPrefix + frame_of(1, "after")});
  EXPECT_TRUE(exchange([&] { return events_.disconnects > 0; }));
  EXPECT_EQ(events_.disconnects, 1);
  EXPECT_TRUE(events_.frames.empty());
  EXPECT_FALSE(isReadingEnabled(client_));
  peer_sends({kPrefix + frame_of(2, "later")});
  exchange([] { return false; }, nullptr, 10);
  EXPECT_EQ(events_.disconnects, 1);
  EXPECT_TRUE(events_.frames.empty());
}

TEST_F(KcpClientTest, WatermarksFollowTheSegmentsWaiting) {
  for (int i = 0; i < 1024; ++i) SendUVRaw(client_, "m", 1);
  EXPECT_EQ(events_.high, 0);
  SendUVRaw(client_, "m", 1);
  EXPECT_EQ(events_.high, 1);  // 1025 waiting
  // The peer acknowledges what reaches it; the client moves its window on at each tick.
  std::vector<std::string> got;
  EXPECT_TRUE(exchange([&] { return ikcp_waitsnd(client_->kcp.get()) == 0; }, &got));
  EXPECT_EQ(got.size(), 1025u);
  ASSERT_GT(events_.low, 0);
  for (int waiting : events_.waiting_at_low) EXPECT_LT(waiting, kKcpLowWater);
}

}  // namespace
}  // namespace velmor
