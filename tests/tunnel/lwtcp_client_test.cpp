// The reduced-TCP client on a real loop and UDP sockets on 127.0.0.1, its 1 ms timer on a manual
// clock: the flush with its watermarks, two clients that connect, exchange frames and close, held
// data, datagrams from a foreign source, and a plain socket as the far end that sees the exact
// segments (the FIN on free) and answers with segments the test builds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "dravon/clock.h"
#include "dravon/unique_fd.h"
#include "lwtcp_client.h"
#include "lwtcp_conn.h"
#include "peer_run.h"
#include "uv_helpers.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::decode;
using test::kSynOptions;
using test::segment_hex;
using test::Sent;

// A plain UDP socket on 127.0.0.1.
struct RawPeer {
  RawPeer() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    port = test::bind_loopback(fd.get());
  }
  void send_to(uint16_t to, const std::vector<uint8_t>& d) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(to);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd.get(), d.data(), d.size(), 0, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
  }
  std::vector<Sent> received() {
    std::vector<Sent> out;
    uint8_t buf[65536];
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) >= 0;) out.push_back(decode(tohex(buf, static_cast<size_t>(n))));
    return out;
  }
  dravon::UniqueFd fd;
  uint16_t port = 0;
};

// What a client's owner sees.
struct Owner {
  LWTCPClient* client = nullptr;
  std::vector<std::pair<uint32_t, std::string>> frames;
  std::vector<std::string> events;  // "accept", "connect", "disconnect", "high", "low"
  bool free_on_disconnect = true;
  bool read_on_accept = true;

  void attach(LWTCPClient* c) {
    client = c;
    setPacketHandler(c, [](void* self, BaseReliableClient*, CBasePacket* p) {
      static_cast<Owner*>(self)->frames.emplace_back(
          GetPktCommandID(p), std::string(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p)));
    }, this);
    setDisconnectCB(c, [](void* self, BaseReliableClient*) {
      auto* o = static_cast<Owner*>(self);
      o->events.push_back("disconnect");
      if (o->free_on_disconnect) {
        free_LWTCPClient(o->client);
        o->client = nullptr;
      }
    }, this);
    setHighWaterCB(c, [](void* self) { static_cast<Owner*>(self)->events.push_back("high"); }, this);
    setLowWaterCB(c, [](void* self) { static_cast<Owner*>(self)->events.push_back("low"); }, this);
    LWTCPClient_setAcceptCallback(c, [](void* self, LWTCPClient* cl, tcp_err_t err) {
      auto* o = static_cast<Owner*>(self);
      o->events.push_back(err == TCP_OK ? "accept" : "accept error");
      if (o->read_on_accept) EnableReliableClientReading(cl);
    }, this);
    LWTCPClient_setOnConnectCB(c, [](void* self, LWTCPClient*) { static_cast<Owner*>(self)->events.push_back("connect"); },
                               this);
  }
  std::vector<std::string> take_events() { return std::exchange(events, {}); }
};

class LwtcpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ASSERT_EQ(uv_loop_init(&loop_), 0);
  }
  void TearDown() override {
    for (Owner* o : {&a_, &b_})
      if (o->client) free_LWTCPClient(o->client);
    for (CUDPClient* u : udps_) free_CUDPClient(u);
    settle();
    uv_walk(&loop_, [](uv_handle_t* h, void*) { ADD_FAILURE() << "handle left open: " << uv_handle_type_name(h->type); }, nullptr);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
    dravon::Clock::install(nullptr);
  }
  // A UDP client on an ephemeral loopback port, and the port.
  std::pair<CUDPClient*, uint16_t> udp() {
    auto local = alloc_InetAddressByIPPort("127.0.0.1", 0);
    CUDPClient* u = alloc_CUDPClient(&loop_, local.get());
    udps_.push_back(u);
    struct sockaddr_storage ss {};
    int len = sizeof ss;
    uv_udp_getsockname(u->handle, reinterpret_cast<struct sockaddr*>(&ss), &len);
    return {u, ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port)};
  }
  LWTCPClient* client(CUDPClient* u, uint16_t peer_port, Owner* owner) {
    auto to = alloc_InetAddressByIPPort("127.0.0.1", peer_port);
    LWTCPClient* c = alloc_LWTCPClient(&loop_, u, to.get());
    EXPECT_NE(c, nullptr);
    if (c) owner->attach(c);
    return c;
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(200us);
    }
  }
  // Time moves on 1 ms at a time; datagrams in between are handled.
  void run_ms(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_.advance(1ms);
      uv_run(&loop_, UV_RUN_NOWAIT);
      if (i % 8 == 0) settle();
    }
  }
  bool run_until(const std::function<bool()>& done, int max_ms = 5000) {
    for (int i = 0; i < max_ms; ++i) {
      if (done()) return true;
      run_ms(1);
    }
    return done();
  }
  // A listening a_ and a connecting b_, connected.
  void connect_pair() {
    auto [ua, pa] = udp();
    auto [ub, pb] = udp();
    client(ua, pb, &a_);
    client(ub, pa, &b_);
    LWTCPClient_Listen(a_.client);
    ASSERT_EQ(LWTCPClient_Connect(b_.client, nullptr), TCP_OK);
    ASSERT_TRUE(run_until([&] { return !a_.events.empty() && !b_.events.empty(); }));
    EXPECT_EQ(a_.take_events(), std::vector<std::string>{"accept"});
    EXPECT_EQ(b_.take_events(), std::vector<std::string>{"connect"});
  }

  dravon::ManualClock clock_;
  uv_loop_t loop_;
  std::vector<CUDPClient*> udps_;
  Owner a_, b_;
};

TEST_F(LwtcpClientTest, FlushWritesTheWholeBacklogOrNothingAndCallsOneWatermark) {
  struct Row {
    const char* what;
    tcp_state state;
    uint32_t snd_space;
    uint32_t backlog;
    uint32_t written;
    const char* watermark;  // "" for neither
  } rows[] = {
      {"1500 bytes, room for all", ESTABLISHED, 192960, 1500, 1500, "low"},
      {"100000 bytes, room for half", ESTABLISHED, 50000, 100000, 0, "high"},
      {"100000 bytes, room for all", ESTABLISHED, 150000, 100000, 100000, "low"},
      {"92160 left over", CLOSED, 192960, 92160, 0, "low"},
      {"92161 left over, space 92161", CLOSED, 92161, 92161, 0, "high"},
      {"92161 left over, space 92162", CLOSED, 92162, 92161, 0, ""},
      // Larger than the send buffer can ever hold: written as far as space goes.
      {"200000 bytes", ESTABLISHED, 192960, 200000, 192960, "low"},
  };
  auto [u, port] = udp();
  RawPeer sink;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Owner o;
    LWTCPClient* c = client(u, sink.port, &o);
    tcp_pcb* p = c->pcb;
    p->state = r.state;
    p->snd_space = r.snd_space;
    p->snd_wnd = p->cwnd = 0;  // nothing leaves
    const uint32_t start = p->snd_buffered;
    const std::vector<uint8_t> bytes(r.backlog, 0x5A);
    SendUVRaw(c, bytes.data(), bytes.size());
    EXPECT_EQ(p->snd_buffered - start, r.written);
    EXPECT_EQ(readableBytes(c->backlog.get()), r.backlog - r.written);
    EXPECT_EQ(o.take_events(), *r.watermark ? std::vector<std::string>{r.watermark} : std::vector<std::string>{});
    free_LWTCPClient(c);
  }
}

TEST_F(LwtcpClientTest, TwoClientsExchangeFramesAndTheFreeOfOneDisconnectsTheOther) {
  connect_pair();
  const std::string big(50000, 'x');
  SendBasePacket(b_.client, 7, 5, "hello");
  SendBasePacket(b_.client, 8, static_cast<uint32_t>(big.size()), big.data());
  SendBasePacket(a_.client, 9, 3, "abc");
  ASSERT_TRUE(run_until([&] { return a_.frames.size() == 2 && b_.frames.size() == 1; }));
  EXPECT_EQ(a_.frames[0], std::make_pair(7u, std::string("hello")));
  EXPECT_EQ(a_.frames[1], std::make_pair(8u, big));
  EXPECT_EQ(b_.frames[0], std::make_pair(9u, std::string("abc")));
  EXPECT_EQ(getSendBufferSize(a_.client), 8192);
  EXPECT_EQ(std::string(printIPAddress(getPeerAddress(a_.client).get())).rfind("127.0.0.1:", 0), 0u);

  a_.take_events();  // watermarks
  free_LWTCPClient(b_.client);
  b_.client = nullptr;
  ASSERT_TRUE(run_until([&] { return !a_.events.empty(); }));
  EXPECT_EQ(a_.take_events(), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(a_.client, nullptr);
}

TEST_F(LwtcpClientTest, HeldDataIsAcknowledgedAndDeliveredOnceReadingIsBack) {
  a_.read_on_accept = false;
  connect_pair();
  SendBasePacket(b_.client, 1, 4, "held");
  ASSERT_TRUE(run_until([&] { return readableBytes(a_.client->hold.get()) == 12; }));
  run_ms(5);
  EXPECT_TRUE(a_.frames.empty());
  EXPECT_EQ(a_.client->pcb->rcv_wnd, TCP_WND) << "acknowledged to the reduced TCP all the same";
  EXPECT_EQ(b_.client->pcb->snd_una, b_.client->pcb->snd_nxt) << "and to the peer";
  EnableReliableClientReading(a_.client);
  ASSERT_EQ(a_.frames.size(), 1u) << "at once, not with the next data";
  EXPECT_EQ(a_.frames[0], std::make_pair(1u, std::string("held")));
  SendBasePacket(b_.client, 2, 4, "next");
  ASSERT_TRUE(run_until([&] { return a_.frames.size() == 2; }));
  EXPECT_EQ(a_.frames[1], std::make_pair(2u, std::string("next")));
}

TEST_F(LwtcpClientTest, AForeignSourceNeverReachesTheBlockAndTheFreeSendsAFin) {
  RawPeer peer, stranger;
  auto [u, port] = udp();
  LWTCPClient* c = client(u, peer.port, &a_);
  ASSERT_EQ(LWTCPClient_Connect(c, nullptr), TCP_OK);
  run_ms(2);
  const auto syn = peer.received();
  ASSERT_EQ(syn.size(), 1u);
  EXPECT_EQ(syn[0].flags, TCP_SYN);
  const uint32_t iss = syn[0].seq;
  const auto synack = unhex(segment_hex(5000, iss + 1, 0x6000 | TCP_SYN | TCP_ACK, 3015, kSynOptions, {}));
  stranger.send_to(port, synack);
  run_ms(20);
  EXPECT_EQ(c->pcb->state, SYN_SENT);
  EXPECT_TRUE(a_.events.empty());
  peer.send_to(port, synack);
  ASSERT_TRUE(run_until([&] { return !a_.events.empty(); }));
  EXPECT_EQ(a_.take_events(), std::vector<std::string>{"connect"});
  run_ms(3);
  peer.received();
  free_LWTCPClient(c);
  a_.client = nullptr;
  settle();
  const auto fin = peer.received();
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].flags, TCP_FIN | TCP_ACK);
  EXPECT_EQ(fin[0].seq, iss + 1);
  EXPECT_EQ(fin[0].ack, 5001u);
  EXPECT_TRUE(stranger.received().empty());
}

// The free sends its FIN once, even while the windows hold the queue: after a time-out (the
// congestion window takes one segment again) or behind a window the peer closed, the FIN that would
// ride on the last queued segment goes out alone, at the end of the data.
TEST_F(LwtcpClientTest, TheFreeSendsTheFinTheWindowsHoldBack) {
  struct Row {
    const char* what;
    bool time_out;  // else the peer acknowledges the first segment with a closed window
  };
  for (const Row& r : {Row{"after a time-out", true}, Row{"behind a closed window", false}}) {
    SCOPED_TRACE(r.what);
    RawPeer peer;
    auto [u, port] = udp();
    LWTCPClient* c = client(u, peer.port, &a_);
    ASSERT_EQ(LWTCPClient_Connect(c, nullptr), TCP_OK);
    run_ms(2);
    const uint32_t iss = peer.received().at(0).seq;
    peer.send_to(port, unhex(segment_hex(5000, iss + 1, 0x6000 | TCP_SYN | TCP_ACK, 3015, kSynOptions, {})));
    ASSERT_TRUE(run_until([&] { return !a_.events.empty(); }));
    a_.take_events();
    const std::string data(6000, 'd');
    SendBasePacket(c, 3, static_cast<uint32_t>(data.size()), data.data());
    run_ms(2);
    auto sent = peer.received();
    ASSERT_GE(sent.size(), 2u);
    const uint32_t end = c->pcb->snd_buffered;
    if (r.time_out) {
      ASSERT_TRUE(run_until([&] { return c->pcb->retransmits > 0; }));
    } else {
      const uint32_t acked = sent[0].seq + static_cast<uint32_t>(sent[0].data.size());
      peer.send_to(port, unhex(segment_hex(5001, acked, 0x4000 | TCP_ACK, 0, {}, {})));
      ASSERT_TRUE(run_until([&] { return c->pcb->snd_wnd == 0; }));
    }
    ASSERT_NE(c->pcb->unsent, nullptr) << "the windows hold the queue";
    peer.received();
    free_LWTCPClient(c);
    a_.client = nullptr;
    settle();
    const auto fin = peer.received();
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].flags, TCP_FIN | TCP_ACK);
    EXPECT_EQ(fin[0].seq, end);
    EXPECT_EQ(fin[0].ack, 5001u);
    EXPECT_TRUE(fin[0].data.empty());
  }
}

TEST_F(LwtcpClientTest, AnUnansweredConnectEndsInADisconnectThatMayFreeTheClient) {
  RawPeer peer;
  auto [u, port] = udp();
  client(u, peer.port, &a_);
  ASSERT_EQ(LWTCPClient_Connect(a_.client, nullptr), TCP_OK);
  // Seven SYNs 3 s apart, then the removal: 18 s of 1 ms ticks.
  for (int s = 0; s < 19 && a_.events.empty(); ++s) {
    clock_.advance(1000ms);
    settle();
  }
  EXPECT_EQ(a_.take_events(), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(a_.client, nullptr);
  EXPECT_EQ(peer.received().size(), 7u);
}

}  // namespace
}  // namespace velmor
