// The kit on a real libuv loop: TCP clients and listeners on 127.0.0.1 exchanging frames, the
// write-queue watermarks against a peer that does not read, UDP clients, and timers driven by an
// injected clock. The loop runs on the test's thread, step by step.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "dravon/clock.h"
#include "dravon/unique_fd.h"
#include "kit_timer.h"
#include "loop_fixture.h"
#include "recording_client.h"
#include "tcp_client.h"
#include "udp_client.h"
#include "uv_helpers.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::frame_of;
using test::Loop;
using test::Received;

TEST_F(Loop, ClientAndListenerExchangeFrames) {
  std::vector<CTCPClient*> accepted;
  CTCPListener* listener = listen(&accepted);
  const uint16_t port = port_of(listener->handle);
  EXPECT_EQ(GetIPPortString(listener), "127.0.0.1:0");

  CTCPClient* client = createNewTCPClient(&loop_, 1);
  ASSERT_NE(client, nullptr);
  Received at_client, at_server;
  at_client.attach(client);
  bool connected = false;
  setOnConnectCB(client, [](void* c, CTCPClient*) { *static_cast<bool*>(c) = true; }, &connected);
  auto to = alloc_InetAddressByIPPort("127.0.0.1", port);
  ConnectUV(client, to.get());
  EXPECT_EQ(client->remotePort, port);
  EXPECT_NE(client->localPort, 0);
  ASSERT_TRUE(run_until([&] { return connected && accepted.size() == 1; }));
  EXPECT_EQ(isConnected(client), 1);
  CTCPClient* server = accepted[0];
  at_server.attach(server);
  EnableReliableClientReading(server);
  auto peer = getPeerAddress(server);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->port, client->localPort);

  // Three frames in one write arrive as three packets, in order.
  std::string three = frame_of(100, "SID") + frame_of(118, "") + frame_of(121, std::string(524, 'n'));
  SendUVRaw(client, three.data(), three.size());
  EXPECT_EQ(getBytesSent(client), three.size());
  ASSERT_TRUE(run_until([&] { return at_server.frames.size() == 3; }));
  EXPECT_EQ(at_server.frames[0], std::make_pair(100u, std::string("SID")));
  EXPECT_EQ(at_server.frames[1].first, 118u);
  EXPECT_EQ(at_server.frames[2].second, std::string(524, 'n'));

  SendBasePacket(server, 101, 0, nullptr);
  ASSERT_TRUE(run_until([&] { return at_client.frames.size() == 1; }));
  EXPECT_EQ(at_client.frames[0].first, 101u);

  // The client side closes: the server hears it once.
  free_BaseReliableClient(client);
  ASSERT_TRUE(run_until([&] { return at_server.disconnects == 1; }));
  settle();
  EXPECT_EQ(at_server.disconnects, 1);
  EXPECT_EQ(isReadingEnabled(server), false);
  free_CTCPClient(server);
  free_CTCPListener(listener);
  settle();
}

TEST_F(Loop, HeaderSplitAcrossReadsAndPeerCloseReportedOnce) {
  RawPair pair = accept_raw();
  CTCPListener* listener = pair.listener;
  CTCPClient* server = pair.server;
  dravon::UniqueFd& peer = pair.peer;
  ASSERT_NE(server, nullptr);
  Received got;
  got.attach(server);
  int reads = 0;
  setReadFinishCB(server, [](void* n) { ++*static_cast<int*>(n); }, &reads);
  EnableReliableClientReading(server);

  std::string f = frame_of(106, "notification");
  // Header 3 + 5 bytes, then the payload: delivered only with its last byte.
  for (auto [at, n] : {std::pair<size_t, size_t>{0, 3}, {3, 5}, {8, f.size() - 9}, {f.size() - 1, 1}}) {
    ASSERT_EQ(::send(peer.get(), f.data() + at, n, 0), static_cast<ssize_t>(n));
    const uint64_t want = at + n;
    ASSERT_TRUE(run_until([&] { return getBytesReceived(server) == want; }));
    EXPECT_EQ(got.frames.size(), at + n == f.size() ? 1u : 0u) << "after " << at + n << " bytes";
  }
  EXPECT_EQ(got.frames[0].second, "notification");
  EXPECT_EQ(reads, 4);

  peer.reset();
  ASSERT_TRUE(run_until([&] { return got.disconnects == 1; }));
  settle();
  EXPECT_EQ(got.disconnects, 1);
  free_CTCPClient(server);
  free_CTCPListener(listener);
  settle();
}

TEST_F(Loop, RawReceiveHandlerTakesTheBytesAsRead) {
  RawPair pair = accept_raw();
  CTCPListener* listener = pair.listener;
  CTCPClient* server = pair.server;
  dravon::UniqueFd& peer = pair.peer;
  ASSERT_NE(server, nullptr);
  std::vector<CTCPClient*> accepted{server};
  Received got;
  got.attach(accepted[0]);
  std::string raw;
  setRawReceiveHandler(
      accepted[0],
      [](void* s, BaseReliableClient*, const uint8_t* b, size_t n) { static_cast<std::string*>(s)->append((const char*)b, n); },
      &raw);
  EnableReliableClientReading(accepted[0]);
  std::string f = frame_of(7, "payload");
  ::send(peer.get(), f.data(), f.size(), 0);
  ASSERT_TRUE(run_until([&] { return raw.size() == f.size(); }));
  EXPECT_EQ(raw, f);
  EXPECT_TRUE(got.frames.empty());
  free_CTCPClient(accepted[0]);
  free_CTCPListener(listener);
  settle();
}

TEST_F(Loop, ListenerWithoutAcceptCallbackClosesNewConnections) {
  CTCPListener* listener = listen(nullptr);
  dravon::UniqueFd peer = raw_connect(port_of(listener->handle));
  char byte;
  ssize_t n = -1;
  ASSERT_TRUE(run_until([&] {
    n = ::recv(peer.get(), &byte, 1, MSG_DONTWAIT);
    return n == 0;
  }));
  free_CTCPListener(listener);
  settle();
}

TEST_F(Loop, RefusedConnectIsLoggedAndNeverConnects) {
  uint16_t dead_port;
  {
    CTCPListener* l = listen(nullptr);
    dead_port = port_of(l->handle);
    free_CTCPListener(l);
    settle();
  }
  s_nP2PLogLevel = 2;
  testing::internal::CaptureStdout();
  CTCPClient* client = createNewTCPClient(&loop_, 0);
  bool connected = false;
  setOnConnectCB(client, [](void* c, CTCPClient*) { *static_cast<bool*>(c) = true; }, &connected);
  auto to = alloc_InetAddressByIPPort("127.0.0.1", dead_port);
  ConnectUV(client, to.get());
  for (int i = 0; i < 50; ++i) {
    uv_run(&loop_, UV_RUN_NOWAIT);
    std::this_thread::sleep_for(1ms);
  }
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  s_nP2PLogLevel = 0;
  EXPECT_NE(out.find("[info]Connect  error = "), std::string::npos) << out;
  EXPECT_FALSE(connected);
  EXPECT_EQ(isConnected(client), 0);

  // A destination elsewhere than 127.0.0.1 leaves the ports unrecorded.
  CTCPClient* other = createNewTCPClient(&loop_, 0);
  auto elsewhere = alloc_InetAddressByIPPort("127.0.0.2", dead_port);
  ConnectUV(other, elsewhere.get());
  EXPECT_EQ(other->localPort, 0);
  EXPECT_EQ(other->remotePort, 0);
  free_CTCPClient(other);
  free_CTCPClient(client);
  settle();
}

struct Marks {
  uv_stream_t* stream = nullptr;
  std::vector<std::pair<char, size_t>> events;  // 'H' or 'L' with the write queue at that moment
  static void high(void* self) {
    auto* m = static_cast<Marks*>(self);
    m->events.emplace_back('H', uv_stream_get_write_queue_size(m->stream));
  }
  static void low(void* self) {
    auto* m = static_cast<Marks*>(self);
    m->events.emplace_back('L', uv_stream_get_write_queue_size(m->stream));
  }
};

TEST_F(Loop, WatermarksAgainstAPeerThatDoesNotRead) {
  KitPair pair = connect_kit();
  CTCPListener* listener = pair.listener;
  CTCPClient* client = pair.client;
  CTCPClient* server = pair.server;
  ASSERT_NE(server, nullptr);

  const int size = getSendBufferSize(client);
  ASSERT_GT(size, 0);
  EnableFlowControl(client, size);
  Marks marks;
  marks.stream = reinterpret_cast<uv_stream_t*>(getHandle(client));
  setHighWaterCB(client, Marks::high, &marks);
  setLowWaterCB(client, Marks::low, &marks);
  const size_t high = static_cast<size_t>(3 * size / 4), low = static_cast<size_t>(size / 4);

  // Fill until high water: the kernel buffers fill first, then libuv's queue.
  const std::string chunk(4096, 'w');
  size_t queued_before = 0;
  for (int i = 0; i < 100000; ++i) {
    queued_before = uv_stream_get_write_queue_size(marks.stream);
    SendUVRaw(client, chunk.data(), chunk.size());
    if (!marks.events.empty() && marks.events.back().first == 'H') break;
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
  ASSERT_FALSE(marks.events.empty());
  ASSERT_EQ(marks.events.back().first, 'H');
  EXPECT_LT(queued_before, high);
  EXPECT_GE(queued_before + chunk.size(), high);
  for (const auto& e : marks.events) {
    if (e.first == 'L') {
      EXPECT_LE(e.second, low);
    }
  }

  // The peer starts reading: the queue drains and low water follows.
  marks.events.clear();
  setRawReceiveHandler(server, [](void*, BaseReliableClient*, const uint8_t*, size_t) {}, nullptr);
  EnableReliableClientReading(server);
  ASSERT_TRUE(run_until([&] { return uv_stream_get_write_queue_size(marks.stream) == 0 && !marks.events.empty(); }));
  ASSERT_EQ(marks.events.front().first, 'L');
  EXPECT_LE(marks.events.front().second, low);

  // An idle socket that takes a whole write at once: high water, then low water in the same call.
  marks.events.clear();
  int big = 1 << 20;
  uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(getHandle(client)), &big);
  EnableFlowControl(client, 32768);
  std::string burst(30000, 'b');
  SendUVRaw(client, burst.data(), burst.size());
  ASSERT_FALSE(marks.events.empty());
  EXPECT_EQ(marks.events[0], std::make_pair('H', size_t{0}));
  if (uv_stream_get_write_queue_size(marks.stream) == 0) {
    EXPECT_EQ(marks.events, (std::vector<std::pair<char, size_t>>{{'H', 0}, {'L', 0}}));
  }

  free_CTCPClient(client);
  free_CTCPClient(server);
  free_CTCPListener(listener);
  settle();
}

TEST_F(Loop, AHighWaterCallbackMayFreeItsClient) {
  KitPair pair = connect_kit();
  CTCPListener* listener = pair.listener;
  CTCPClient* client = pair.client;
  CTCPClient* server = pair.server;
  ASSERT_NE(server, nullptr);
  EnableFlowControl(client, 4);  // high mark 3: any write crosses it
  setHighWaterCB(client, [](void* c) { free_BaseReliableClient(static_cast<BaseReliableClient*>(c)); }, client);
  SendUVRaw(client, "12345", 5);
  free_CTCPClient(server);
  free_CTCPListener(listener);
  settle();
}

struct Datagrams {
  std::vector<std::string> payloads;
  std::vector<std::string> locals, sources;
  static void receive(void* self, const char* b, ssize_t n, const struct sockaddr* from) {
    if (n > 0 && from) static_cast<Datagrams*>(self)->payloads.emplace_back(b, static_cast<size_t>(n));
  }
  static void pre(void* self, CUDPClient*, const InetAddress* local, const InetAddress* from) {
    static_cast<Datagrams*>(self)->locals.push_back(printIPAddress(local));
    static_cast<Datagrams*>(self)->sources.push_back(getInetAddressIP(from));
  }
};

uint16_t udp_port(CUDPClient* c) {
  struct sockaddr_storage ss {};
  int len = sizeof ss;
  uv_udp_getsockname(c->handle, reinterpret_cast<struct sockaddr*>(&ss), &len);
  return ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
}

TEST_F(Loop, UdpClientsDeliverPreReceiveThenReceive) {
  auto any = alloc_InetAddressByIPPort("127.0.0.1", 0);
  CUDPClient* a = alloc_CUDPClient(&loop_, any.get());
  CUDPClient* b = alloc_CUDPClient(&loop_, any.get());
  CUDPClient* silent = alloc_CUDPClient(&loop_, any.get());
  ASSERT_TRUE(a && b && silent);
  EXPECT_EQ(getUDPAddrPort(b), 0);
  EXPECT_STREQ(getUDPAddrIP(b), "127.0.0.1");
  Datagrams got;
  setUDPReceiveCB(b, Datagrams::receive, &got);
  setUDPPreReceiveCB(b, Datagrams::pre, &got);
  auto to_b = alloc_InetAddressByIPPort("127.0.0.1", udp_port(b));
  auto to_silent = alloc_InetAddressByIPPort("127.0.0.1", udp_port(silent));
  SendUVUDP(a, to_silent.get(), "dropped", 7);
  std::string big(60000, 'u');
  SendUVUDP(a, to_b.get(), "ping", 4);
  SendUVUDP(a, to_b.get(), big.data(), big.size());
  ASSERT_TRUE(run_until([&] { return got.payloads.size() == 2; }));
  EXPECT_EQ(got.payloads[0], "ping");
  EXPECT_EQ(got.payloads[1], big);
  EXPECT_EQ(got.locals[0], "127.0.0.1:0");  // the address given, not the one the system chose
  EXPECT_EQ(got.sources[0], "127.0.0.1");

  EXPECT_EQ(DisableUDPReading(b), 0);
  SendUVUDP(a, to_b.get(), "later", 5);
  for (int i = 0; i < 20; ++i) {
    uv_run(&loop_, UV_RUN_NOWAIT);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got.payloads.size(), 2u);
  EXPECT_EQ(EnableUDPReading(b), 0);
  ASSERT_TRUE(run_until([&] { return got.payloads.size() == 3; }));
  EXPECT_EQ(got.payloads[2], "later");
  EXPECT_EQ(set_udp_ttl(a, 8), 0);
  free_CUDPClient(a);
  free_CUDPClient(b);
  free_CUDPClient(silent);
  settle();
}

TEST_F(Loop, TimersFollowAnInjectedClock) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  timer* periodic = alloc_timer(&loop_);
  int fired = 0;
  setTimerCB(periodic, [](void* n) { ++*static_cast<int*>(n); }, &fired);
  EXPECT_EQ(timer_start(periodic, 0, 40), 1);
  EXPECT_EQ(periodic->active, 1u);
  ASSERT_TRUE(run_until([&] { return fired == 1; }));
  struct Step {
    std::chrono::milliseconds advance;
    int fired;
  } steps[] = {{39ms, 1}, {1ms, 2}, {40ms, 3}, {119ms, 5}, {1ms, 6}};
  for (const auto& s : steps) {
    clock.advance(s.advance);
    ASSERT_TRUE(run_until([&] { return fired >= s.fired; })) << fired;
    for (int i = 0; i < 5; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(fired, s.fired);
  }
  EXPECT_EQ(timer_stop(periodic), 0);
  EXPECT_EQ(periodic->active, 0u);
  clock.advance(1s);
  settle();
  EXPECT_EQ(fired, 6);

  // A one-shot time-out that frees its own timer when it expires.
  struct Once {
    timer* t;
    int fired = 0;
  } once{alloc_timer(&loop_)};
  setTimerCB(once.t, [](void* o) {
    auto* self = static_cast<Once*>(o);
    ++self->fired;
    free_timer(self->t);
  }, &once);
  timer_start(once.t, 90000, 0);
  settle();
  clock.advance(89999ms);
  settle();
  EXPECT_EQ(once.fired, 0);
  clock.advance(1ms);
  ASSERT_TRUE(run_until([&] { return once.fired == 1; }));
  clock.advance(90s);
  settle();
  EXPECT_EQ(once.fired, 1);
  free_timer(periodic);
  dravon::Clock::install(nullptr);
  settle();
}

TEST_F(Loop, TimersOnTheSystemClockAreLibuvTimers) {
  timer* t = alloc_timer(&loop_);
  int fired = 0;
  setTimerCB(t, [](void* n) { ++*static_cast<int*>(n); }, &fired);
  timer_start(t, 0, 5);
  ASSERT_TRUE(run_until([&] { return fired >= 3; }));
  free_timer(t);  // running: stopped first
  free_timer(nullptr);
  settle();
}

TEST(LoopEnd, RunEnhanceLetsTheOwnerCleanUpAndClosesTheLoop) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  struct Owner {
    timer* t;
    CUDPClient* udp;
    bool cleaned = false;
  } owner{alloc_timer(&loop), nullptr};
  auto any = alloc_InetAddressByIPPort("127.0.0.1", 0);
  owner.udp = alloc_CUDPClient(&loop, any.get());
  setTimerCB(owner.t, [](void* l) { uv_stop(static_cast<uv_loop_t*>(l)); }, &loop);
  timer_start(owner.t, 1, 0);
  int rc = uv_run_enhance(
      &loop,
      [](void* o) {
        auto* self = static_cast<Owner*>(o);
        free_timer(self->t);
        free_CUDPClient(self->udp);
        self->cleaned = true;
      },
      &owner);
  EXPECT_TRUE(owner.cleaned);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace velmor
