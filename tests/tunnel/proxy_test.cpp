// Port forwarding on a real loop with real sockets on 127.0.0.1: a proxy over a tunnel whose
// transport is a recording client, driven by frames the test builds on the far end of the tunnel,
// and two proxies joined end to end. Request ids, per-direction numbering, the queue and its replay,
// the rule of 101, mapping results, both close orders, refused ports, unknown ids and fair share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conn_tunnel.h"
#include "loop_fixture.h"
#include "p2p_proxy.h"
#include "recording_client.h"
#include "write_log.h"

namespace velmor {
namespace {

using test::RecordingClient;

// A tunnel over a recording client, keyed with a fixed test key.
ConnTunnel* make_tunnel(uv_loop_t* loop, RecordingClient* transport, int sendBuffer = 30000) {
  auto* t = new ConnTunnel;
  t->loop = loop;
  t->cipher = alloc_aescipher(kCBC128);
  uint8_t key[16], iv[16] = {};
  std::memset(key, 7, sizeof key);
  Cipher_SetCipherKey(t->cipher.get(), key, 128);
  Cipher_SetIniVector(t->cipher.get(), iv);
  t->client.reset(transport);
  std::strcpy(t->info.m_strP2PServerID, "S1");
  std::strcpy(t->info.m_strP2PClientID, "S1_p2pclient");
  t->activeSendBufferSize = sendBuffer;
  setPacketHandler(transport, CheckP2PSocket, t);
  return t;
}

struct Frame {
  CPacketDataHeader h;
  std::string payload;
};

// The far end of a proxy's tunnel, played by the test: it records what the proxy sends and sends
// frames of its own making.
struct FarEnd {
  RecordingClient* transport = new RecordingClient;
  ConnTunnelPtr tunnel;
  std::vector<Frame> frames;
  std::vector<std::string> access;

  explicit FarEnd(uv_loop_t* loop) {
    tunnel.reset(make_tunnel(loop, transport));
    setDealWithPacketDataCB(tunnel.get(), [](void* self, const CPacketDataHeader* h, const uint8_t* p, size_t n) {
      static_cast<FarEnd*>(self)->frames.push_back({*h, std::string(reinterpret_cast<const char*>(p), p ? n : 0)});
    }, this);
    setListenAccessCB(tunnel.get(), [](void* self, CBasePacket* p) {
      static_cast<FarEnd*>(self)->access.emplace_back(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p));
    }, this);
  }
  void data(uint32_t id, int32_t seq, uint16_t dir, uint16_t from, uint16_t to, const std::string& payload = "") {
    SendRawDataByTunnel(tunnel.get(), {id, seq, dir, from, to, 0}, reinterpret_cast<const uint8_t*>(payload.data()),
                        payload.size());
  }
  void onAccess(uint16_t local, uint16_t remote, uint32_t id) {
    uint8_t b[8];
    store_le16(b, local);
    store_le16(b + 2, remote);
    store_le32(b + 4, id);
    SendPacketByTunnel(tunnel.get(), PACKET_CMD_ONACCESS, 8, b);
  }
  // Codes and sequence numbers received, in order.
  std::vector<int32_t> values() const {
    std::vector<int32_t> v;
    for (const auto& f : frames) v.push_back(f.h.sequence);
    return v;
  }
};

// A plain listening socket on 127.0.0.1 standing for a local service.
struct Service {
  dravon::UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  uint16_t port = 0;
  Service() {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  }
  dravon::UniqueFd accept() { return dravon::UniqueFd(::accept(fd.get(), nullptr, nullptr)); }
};

// A port on 127.0.0.1 nothing listens on.
uint16_t closed_port() {
  Service s;
  return s.port;
}

std::string read_some(int fd) {
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// 1 when the peer closed, 0 when it is open and silent.
int eof(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 ? 1 : 0;
}

class Proxy : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    ResetProxySettings();
    level_ = s_nP2PLogLevel.load();
  }
  void TearDown() override {
    free_CP2PProxy(proxy_);
    proxy_ = nullptr;
    far_.reset();
    settle();
    ResetProxySettings();
    s_nP2PLogLevel = level_;
    Loop::TearDown();
  }
  // A proxy whose tunnel's other end is the test.
  void make() {
    far_ = std::make_unique<FarEnd>(&loop_);
    near_ = new RecordingClient;
    proxy_ = alloc_CP2PProxy(&loop_, make_tunnel(&loop_, near_), nullptr, nullptr);
    ASSERT_NE(proxy_, nullptr);
  }
  // Hands what each side sent to the other and lets the loop run.
  void pump() {
    for (int i = 0; i < 5; ++i) {
      far_->transport->deliver(near_);
      near_->deliver(far_->transport);
      uv_run(&loop_, UV_RUN_NOWAIT);
    }
  }
  bool pump_until(const std::function<bool()>& done) {
    return run_until([&] {
      far_->transport->deliver(near_);
      near_->deliver(far_->transport);
      return done();
    });
  }
  // Only what the far end sent arrives; the proxy's frames stay with the far end's recorder.
  void deliver_to_proxy() { far_->transport->deliver(near_); }
  void collect() { near_->deliver(far_->transport); }
  int32_t map(uint16_t local, uint16_t service) {
    int32_t r = -1;
    CreateProxyPortMapping(&r, proxy_, local, service);
    return r;
  }

  CP2PProxy* proxy_ = nullptr;
  RecordingClient* near_ = nullptr;
  std::unique_ptr<FarEnd> far_;
  int level_ = 0;
};

TEST_F(Proxy, MappingResults) {
  make();
  uint16_t port = closed_port();
  EXPECT_EQ(map(port, 80), kProxyOK);
  EXPECT_EQ(map(port, 81), kProxyPortUsed);
  EXPECT_EQ(proxy_->mappings.at(port), 80);
  // The first mapping still accepts.
  dravon::UniqueFd c = raw_connect(port);
  ASSERT_TRUE(run_until([&] { return proxy_->listenerSide.size() == 1; }));

  Service busy;  // a port in use cannot be listened on: 2006 and no mapping
  EXPECT_EQ(map(busy.port, 80), kProxyPortUsed);
  EXPECT_EQ(proxy_->mappings.count(busy.port), 0u);
  EXPECT_EQ(proxy_->listeners.size(), 1u);

  int32_t r = -1;
  DeleteProxyPortMapping(&r, proxy_, busy.port);
  EXPECT_EQ(r, kProxyPortNotMapped);
  // Deleting closes the listener, not the connection already forwarded.
  DeleteProxyPortMapping(&r, proxy_, port);
  EXPECT_EQ(r, kProxyOK);
  EXPECT_TRUE(proxy_->listeners.empty());
  EXPECT_EQ(proxy_->listenerSide.size(), 1u);
  settle();
  EXPECT_EQ(eof(c.get()), 0);
  // A mapping whose listener is gone.
  uint16_t other = closed_port();
  EXPECT_EQ(map(other, 80), kProxyOK);
  proxy_->listeners.clear();
  DeleteProxyPortMapping(&r, proxy_, other);
  EXPECT_EQ(r, kProxyPortNotListened);
}

TEST_F(Proxy, ListenerSideIdsNumberingAndDirectionTwoFrames) {
  make();
  uint16_t port = closed_port();
  ASSERT_EQ(map(port, 80), kProxyOK);
  std::vector<dravon::UniqueFd> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(raw_connect(port));
    ASSERT_TRUE(run_until([&] { return proxy_->listenerSide.size() == static_cast<size_t>(i + 1); }));
  }
  collect();
  ASSERT_EQ(far_->access.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    std::string want(8, '\0');
    store_le16(want.data(), port);
    store_le16(want.data() + 2, 80);
    store_le32(want.data() + 4, i);
    EXPECT_EQ(far_->access[i], want) << i;
  }
  // Each read is one frame, numbered per connection from 0.
  ASSERT_EQ(::send(conns[1].get(), "ab", 2, 0), 2);
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  ASSERT_EQ(::send(conns[1].get(), "cd", 2, 0), 2);
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 2; }));
  ASSERT_EQ(::send(conns[0].get(), "ef", 2, 0), 2);
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 3; }));
  struct Want {
    uint32_t id;
    int32_t seq;
    const char* payload;
  } want[] = {{1, 0, "ab"}, {1, 1, "cd"}, {0, 0, "ef"}};
  for (size_t i = 0; i < 3; ++i) {
    const Frame& f = far_->frames[i];
    EXPECT_EQ(f.h.requestId, want[i].id) << i;
    EXPECT_EQ(f.h.sequence, want[i].seq) << i;
    EXPECT_EQ(f.h.direction, DIRECTION_FROM_LISTENER);
    EXPECT_EQ(f.h.fromPort, port);
    EXPECT_EQ(f.h.toPort, 80);
    EXPECT_EQ(f.payload, want[i].payload);
  }
  // Frames from the service side reach their connection; wrong ports and directions are dropped.
  far_->data(1, 0, DIRECTION_FROM_SERVICE, 80, port, "to-1");
  far_->data(1, 1, DIRECTION_FROM_SERVICE, 81, port, "wrong-from");
  far_->data(1, 2, DIRECTION_FROM_SERVICE, 80, static_cast<uint16_t>(port + 1), "wrong-to");
  far_->data(1, 3, 3, 80, port, "irregular");
  far_->data(7, 0, DIRECTION_FROM_SERVICE, 80, port, "unknown-id");
  far_->data(2, 0, DIRECTION_FROM_SERVICE, 80, port, "to-2");
  pump();
  EXPECT_EQ(read_some(conns[1].get()), "to-1");
  EXPECT_EQ(read_some(conns[2].get()), "to-2");
  EXPECT_EQ(read_some(conns[0].get()), "");
  EXPECT_EQ(near_->disconnects, 0);
}

TEST_F(Proxy, CloseOrders) {
  make();
  uint16_t port = closed_port();
  ASSERT_EQ(map(port, 80), kProxyOK);
  dravon::UniqueFd a = raw_connect(port), b = raw_connect(port);
  ASSERT_TRUE(run_until([&] { return proxy_->listenerSide.size() == 2; }));

  // Local end closes first: -4; the far end answers -2; -3 goes back and the end is released.
  a.reset();
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  EXPECT_EQ(far_->frames[0].h.requestId, 0u);
  EXPECT_EQ(far_->frames[0].h.sequence, REQ_CLOSE_REQUEST);
  EXPECT_EQ(proxy_->listenerSide[0]->state, kReqClosing);
  far_->data(0, REQ_CLOSE_ACK, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  ASSERT_EQ(far_->values(), (std::vector<int32_t>{-4, -3}));
  ASSERT_EQ(proxy_->listenerSide.size(), 1u);
  EXPECT_EQ(proxy_->listenerSide[0]->requestId, 1u);

  // The far end closes first: -2 at once, the local socket stays until -3.
  far_->frames.clear();
  far_->data(1, REQ_CLOSE_REQUEST, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-2}));
  EXPECT_EQ(eof(b.get()), 0);
  // Closed in state 1: nothing more is sent.
  ::shutdown(b.get(), SHUT_WR);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-2}));
  far_->data(1, REQ_CLOSE_DONE, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  EXPECT_TRUE(proxy_->listenerSide.empty());
  ASSERT_TRUE(run_until([&] { return eof(b.get()) == 1; }));

  // Both send -4 at once: each answers -2, then -3; the end is released on the -2.
  dravon::UniqueFd c = raw_connect(port);
  ASSERT_TRUE(run_until([&] { return proxy_->listenerSide.size() == 1; }));
  far_->frames.clear();
  c.reset();
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  far_->data(2, REQ_CLOSE_REQUEST, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4, -2}));
  far_->data(2, REQ_CLOSE_ACK, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4, -2, -3}));
  EXPECT_TRUE(proxy_->listenerSide.empty());
  // The far end's own -3 finds no end and is dropped.
  far_->data(2, REQ_CLOSE_DONE, DIRECTION_FROM_SERVICE, 80, port);
  pump();
  EXPECT_EQ(far_->frames.size(), 3u);
}

TEST_F(Proxy, ServiceSideQueuesWhileConnectingAndReplaysInOrder) {
  Service svc;
  SetProxyAllowedPorts({svc.port});
  make();
  // Everything arrives before the loop lets the connection come up.
  far_->onAccess(5000, svc.port, 9);
  far_->data(9, 0, DIRECTION_FROM_LISTENER, 5000, svc.port, "one ");
  far_->data(9, 1, DIRECTION_FROM_LISTENER, 5000, svc.port, "two ");
  far_->data(9, 2, DIRECTION_FROM_LISTENER, 5000, svc.port, "three");
  deliver_to_proxy();
  ASSERT_EQ(proxy_->serviceSide.size(), 1u);
  EXPECT_EQ(proxy_->serviceSide[0]->state, kReqConnecting);
  EXPECT_EQ(proxy_->serviceSide[0]->queuedCodes.size(), 3u);
  // A second notice for the same id opens nothing more.
  far_->onAccess(5000, svc.port, 9);
  deliver_to_proxy();
  EXPECT_EQ(proxy_->serviceSide.size(), 1u);

  dravon::UniqueFd s;
  ASSERT_TRUE(run_until([&] { return bool(s = svc.accept()); }));
  ASSERT_TRUE(run_until([&] { return proxy_->serviceSide[0]->state == kReqOpen; }));
  std::string got;
  ASSERT_TRUE(run_until([&] { return (got += read_some(s.get())) == "one two three"; })) << got;
  EXPECT_TRUE(proxy_->serviceSide[0]->queuedCodes.empty());
  // The service's local source port finds the tunnel.
  struct sockaddr_in peer {};
  socklen_t len = sizeof peer;
  ::getpeername(s.get(), reinterpret_cast<sockaddr*>(&peer), &len);
  const TunnelInfo* info = GetP2PTunnelInfomationByPort(proxy_, ntohs(peer.sin_port));
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->m_strP2PServerID, "S1");
  EXPECT_EQ(GetP2PTunnelInfomationByPort(proxy_, 0), nullptr);
  EXPECT_EQ(GetP2PTunnelInfomationByPort(proxy_, static_cast<uint16_t>(ntohs(peer.sin_port) + 1)), nullptr);
  EXPECT_EQ(GetP2PTunnelInfomationByPort(nullptr, ntohs(peer.sin_port)), nullptr);

  // The way back counts from 0 on its own, direction 2, from the service port to the mapped port.
  ASSERT_EQ(::send(s.get(), "reply", 5, 0), 5);
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  EXPECT_EQ(far_->frames[0].h.requestId, 9u);
  EXPECT_EQ(far_->frames[0].h.sequence, 0);
  EXPECT_EQ(far_->frames[0].h.direction, DIRECTION_FROM_SERVICE);
  EXPECT_EQ(far_->frames[0].h.fromPort, svc.port);
  EXPECT_EQ(far_->frames[0].h.toPort, 5000);
  EXPECT_EQ(far_->frames[0].payload, "reply");

  // The service closes: -4, -2 answers, -3 releases and closes the socket only then.
  s.reset();
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 2; }));
  EXPECT_EQ(far_->frames[1].h.sequence, REQ_CLOSE_REQUEST);
  far_->data(9, REQ_CLOSE_ACK, DIRECTION_FROM_LISTENER, 5000, svc.port);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{0, -4, -3}));
  EXPECT_TRUE(proxy_->serviceSide.empty());
  // A later frame for that id is an unknown id: not numbered 0, so it opens nothing.
  far_->data(9, 3, DIRECTION_FROM_LISTENER, 5000, svc.port, "late");
  pump();
  EXPECT_TRUE(proxy_->serviceSide.empty());
}

TEST_F(Proxy, QueuedCloseRequestIsAnsweredInTheReplayAndLaterFramesAreNotDelivered) {
  Service svc;
  SetProxyAllowedPorts({svc.port});
  make();
  far_->onAccess(5000, svc.port, 0);
  far_->data(0, 0, DIRECTION_FROM_LISTENER, 5000, svc.port, "ab");
  far_->data(0, 1, DIRECTION_FROM_LISTENER, 5000, svc.port, "cd");
  far_->data(0, REQ_CLOSE_REQUEST, DIRECTION_FROM_LISTENER, 5000, svc.port);
  far_->data(0, 2, DIRECTION_FROM_LISTENER, 5000, svc.port, "ef");
  deliver_to_proxy();
  EXPECT_TRUE(far_->frames.empty());
  dravon::UniqueFd s;
  ASSERT_TRUE(run_until([&] { return bool(s = svc.accept()); }));
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-2}));
  std::string got;
  run_until([&] { return (got += read_some(s.get())).size() >= 4; });
  settle();
  got += read_some(s.get());
  EXPECT_EQ(got, "abcd");
  far_->data(0, REQ_CLOSE_DONE, DIRECTION_FROM_LISTENER, 5000, svc.port);
  pump();
  EXPECT_TRUE(proxy_->serviceSide.empty());
  ASSERT_TRUE(run_until([&] { return eof(s.get()) == 1; }));
}

TEST_F(Proxy, RuleOf101AndTheQueueCap) {
  Service svc;
  SetProxyAllowedPorts({svc.port});
  make();
  // Numbers 0..100 are only queued; 101 also gives the connection up.
  far_->onAccess(5000, svc.port, 0);
  for (int32_t i = 0; i <= 100; ++i) far_->data(0, i, DIRECTION_FROM_LISTENER, 5000, svc.port, "x");
  deliver_to_proxy();
  collect();
  EXPECT_TRUE(far_->frames.empty());
  far_->data(0, 101, DIRECTION_FROM_LISTENER, 5000, svc.port, "x");
  deliver_to_proxy();
  collect();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4}));
  EXPECT_EQ(proxy_->serviceSide[0]->state, kReqClosing);
  // When the connection comes up late, nothing queued is written; -2 ends it.
  dravon::UniqueFd s;
  ASSERT_TRUE(run_until([&] { return bool(s = svc.accept()); }));
  settle();
  EXPECT_EQ(read_some(s.get()), "");
  far_->data(0, REQ_CLOSE_ACK, DIRECTION_FROM_LISTENER, 5000, svc.port);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4, -3}));
  EXPECT_TRUE(proxy_->serviceSide.empty());

  // More queued bytes than the cap: -4 at once.
  far_->frames.clear();
  SetProxyQueueLimit(1000);
  far_->onAccess(5000, svc.port, 1);
  far_->data(1, 0, DIRECTION_FROM_LISTENER, 5000, svc.port, std::string(600, 'a'));
  far_->data(1, 1, DIRECTION_FROM_LISTENER, 5000, svc.port, std::string(600, 'b'));
  deliver_to_proxy();
  collect();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4}));
  EXPECT_TRUE(proxy_->serviceSide[0]->queuedCodes.empty());
}

TEST_F(Proxy, GatedTunnelHoldsOtherPortsUntilReleased) {
  Service open, held;
  SetProxyAllowedPorts({open.port, held.port});
  SetProxyGate(true, open.port);
  make();
  SetProxyGate(false, 0);  // the gate is taken at creation; later tunnels are not this one's business
  EXPECT_TRUE(proxy_->gated);
  // The open port connects at once.
  far_->onAccess(5000, open.port, 1);
  deliver_to_proxy();
  dravon::UniqueFd a;
  ASSERT_TRUE(run_until([&] { return bool(a = open.accept()); }));
  // Another allowed port waits unconnected, its frames queued, past the rule of 101.
  far_->onAccess(5001, held.port, 2);
  for (int32_t i = 0; i <= 150; ++i) far_->data(2, i, DIRECTION_FROM_LISTENER, 5001, held.port, "y");
  deliver_to_proxy();
  settle();
  collect();
  EXPECT_TRUE(far_->frames.empty());
  EXPECT_FALSE(held.accept());
  ASSERT_EQ(proxy_->serviceSide.size(), 2u);
  EXPECT_EQ(proxy_->serviceSide[1]->state, kReqConnecting);
  EXPECT_EQ(GetP2PTunnelInfomationByPort(proxy_, 0), nullptr);
  // Released: it connects and gets its 151 bytes in order.
  ReleaseProxyGate(proxy_);
  EXPECT_FALSE(proxy_->gated);
  dravon::UniqueFd b;
  ASSERT_TRUE(run_until([&] { return bool(b = held.accept()); }));
  std::string got;
  ASSERT_TRUE(run_until([&] { return (got += read_some(b.get())).size() >= 151; }));
  EXPECT_EQ(got, std::string(151, 'y'));

  // The byte cap still bounds a held end.
  far_->frames.clear();
  free_CP2PProxy(proxy_);
  SetProxyGate(true, open.port);
  SetProxyQueueLimit(1000);
  make();
  far_->onAccess(5002, held.port, 3);
  far_->data(3, 0, DIRECTION_FROM_LISTENER, 5002, held.port, std::string(600, 'a'));
  far_->data(3, 1, DIRECTION_FROM_LISTENER, 5002, held.port, std::string(600, 'b'));
  deliver_to_proxy();
  collect();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4}));
  // A tunnel that goes while an end is held takes it along; nothing ever connects.
  far_->onAccess(5003, held.port, 4);
  deliver_to_proxy();
  free_CP2PProxy(proxy_);
  proxy_ = nullptr;
  settle();
  EXPECT_FALSE(held.accept());
}

TEST_F(Proxy, RefusedPortsUnknownIdsAndFailedConnections) {
  Service svc;
  const uint16_t dead = closed_port();
  SetProxyAllowedPorts({svc.port, dead});
  make();
  s_nP2PLogLevel = -1;
  // A port off the list: nothing is opened, -4 goes back at once and the record waits for -2.
  far_->onAccess(5000, 22, 0);
  deliver_to_proxy();
  collect();
  ASSERT_EQ(far_->frames.size(), 1u);
  EXPECT_EQ(far_->frames[0].h.sequence, REQ_CLOSE_REQUEST);
  EXPECT_EQ(far_->frames[0].h.direction, DIRECTION_FROM_SERVICE);
  EXPECT_EQ(far_->frames[0].h.fromPort, 22);
  EXPECT_EQ(far_->frames[0].h.toPort, 5000);
  ASSERT_EQ(proxy_->serviceSide.size(), 1u);
  EXPECT_FALSE(proxy_->serviceSide[0]->m_pClient);
  far_->data(0, 0, DIRECTION_FROM_LISTENER, 5000, 22, "GET /");  // dropped
  far_->data(0, REQ_CLOSE_ACK, DIRECTION_FROM_LISTENER, 5000, 22);
  deliver_to_proxy();
  collect();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4, -3}));
  EXPECT_TRUE(proxy_->serviceSide.empty());

  // Unknown ids: the same refusal by the frame path; a later number or a close code opens nothing.
  far_->frames.clear();
  far_->data(1, 0, DIRECTION_FROM_LISTENER, 5000, 23, "x");
  far_->data(2, 5, DIRECTION_FROM_LISTENER, 5000, svc.port, "mid-stream");
  far_->data(3, REQ_CLOSE_REQUEST, DIRECTION_FROM_LISTENER, 5000, svc.port);
  deliver_to_proxy();
  collect();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4}));
  EXPECT_EQ(proxy_->serviceSide.size(), 1u);
  settle();
  EXPECT_FALSE(svc.accept());
  // A first frame to an allowed port opens the service and is written once it is up.
  far_->data(4, 0, DIRECTION_FROM_LISTENER, 5000, svc.port, "hello");
  deliver_to_proxy();
  dravon::UniqueFd s;
  ASSERT_TRUE(run_until([&] { return bool(s = svc.accept()); }));
  std::string got;
  ASSERT_TRUE(run_until([&] { return (got += read_some(s.get())) == "hello"; }));

  // Access notices of another size are dropped.
  far_->frames.clear();
  SendPacketByTunnel(far_->tunnel.get(), PACKET_CMD_ONACCESS, 7, "\x50\x00\x50\x00\x05\x00\x00");
  SendPacketByTunnel(far_->tunnel.get(), PACKET_CMD_ONACCESS, 9, "\x50\x00\x50\x00\x05\x00\x00\x00\x00");
  deliver_to_proxy();
  EXPECT_EQ(proxy_->serviceSide.size(), 2u);

  // Nothing listens: the failed connect sends -4 at once.
  far_->onAccess(5000, dead, 6);
  deliver_to_proxy();
  ASSERT_TRUE(pump_until([&] { return far_->frames.size() == 1; }));
  EXPECT_EQ(far_->frames[0].h.requestId, 6u);
  EXPECT_EQ(far_->frames[0].h.sequence, REQ_CLOSE_REQUEST);
  far_->data(6, REQ_CLOSE_ACK, DIRECTION_FROM_LISTENER, 5000, dead);
  pump();
  EXPECT_EQ(far_->values(), (std::vector<int32_t>{-4, -3}));
  EXPECT_EQ(proxy_->serviceSide.size(), 2u);
}

TEST_F(Proxy, FairShareOfTheSendBuffer) {
  make();
  uint16_t port = closed_port();
  ASSERT_EQ(map(port, 80), kProxyOK);
  std::vector<dravon::UniqueFd> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(raw_connect(port));
    ASSERT_TRUE(run_until([&] { return proxy_->listenerSide.size() == static_cast<size_t>(i + 1); }));
  }
  // 30000 / 3 = 10000: more than that pauses, exactly that does not.
  const size_t sent[] = {12000, 10000, 10001};
  for (int i = 0; i < 3; ++i) {
    const std::string bytes(sent[i], 'z');
    ASSERT_EQ(::send(conns[i].get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_TRUE(run_until([&] {
    for (int i = 0; i < 3; ++i)
      if (getSendtoTunnelDataLen(proxy_->listenerSide[i].get()) != static_cast<int32_t>(sent[i])) return false;
    return true;
  }));
  DisableRegReading(proxy_);
  EXPECT_FALSE(isReadingEnabled(proxy_->listenerSide[0]->m_pClient.get()));
  EXPECT_TRUE(isReadingEnabled(proxy_->listenerSide[1]->m_pClient.get()));
  EXPECT_FALSE(isReadingEnabled(proxy_->listenerSide[2]->m_pClient.get()));
  EnablleRegReading(proxy_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(isReadingEnabled(proxy_->listenerSide[i]->m_pClient.get()));
    EXPECT_EQ(getSendtoTunnelDataLen(proxy_->listenerSide[i].get()), 0);
  }
}

// Two proxies joined by one tunnel: a local program on the mapped port talks to the service.
TEST_F(Proxy, EndToEndBothCloseOrders) {
  Service svc;
  SetProxyAllowedPorts({svc.port});
  auto* ta = new RecordingClient;
  auto* tb = new RecordingClient;
  ProxyPtr a(alloc_CP2PProxy(&loop_, make_tunnel(&loop_, ta), nullptr, nullptr));
  ProxyPtr b(alloc_CP2PProxy(&loop_, make_tunnel(&loop_, tb), nullptr, nullptr));
  auto run = [&](const std::function<bool()>& done) {
    return run_until([&] {
      ta->deliver(tb);
      tb->deliver(ta);
      return done();
    });
  };
  uint16_t port = closed_port();
  int32_t r = -1;
  CreateProxyPortMapping(&r, a.get(), port, svc.port);
  ASSERT_EQ(r, kProxyOK);
  for (int order = 0; order < 2; ++order) {
    dravon::UniqueFd c = raw_connect(port);
    dravon::UniqueFd s;
    ASSERT_TRUE(run([&] { return bool(s = svc.accept()); }));
    ASSERT_EQ(::send(c.get(), "request", 7, 0), 7);
    std::string got;
    ASSERT_TRUE(run([&] { return (got += read_some(s.get())) == "request"; }));
    const std::string big(200000, 'r');
    ASSERT_EQ(::send(s.get(), big.data(), big.size(), 0), (ssize_t)big.size());
    got.clear();
    ASSERT_TRUE(run([&] { return (got += read_some(c.get())).size() >= big.size(); }));
    EXPECT_EQ(got, big);
    (order == 0 ? c : s).reset();
    dravon::UniqueFd& other = order == 0 ? s : c;
    ASSERT_TRUE(run([&] { return a->listenerSide.empty() && b->serviceSide.empty(); }));
    ASSERT_TRUE(run([&] { return eof(other.get()) == 1; }));
  }
  a.reset();
  b.reset();
}

// A fast local sender: megabytes of frames reach the service side before its connection to the
// service is up; they are queued, not refused, and arrive whole and in order.
TEST_F(Proxy, ABurstBeforeTheServiceConnectionIsUpIsQueued) {
  Service svc;
  SetProxyAllowedPorts({svc.port});
  auto* ta = new RecordingClient;
  auto* tb = new RecordingClient;
  ProxyPtr a(alloc_CP2PProxy(&loop_, make_tunnel(&loop_, ta), nullptr, nullptr));
  ProxyPtr b(alloc_CP2PProxy(&loop_, make_tunnel(&loop_, tb), nullptr, nullptr));
  uint16_t port = closed_port();
  int32_t r = -1;
  CreateProxyPortMapping(&r, a.get(), port, svc.port);
  ASSERT_EQ(r, kProxyOK);
  std::string burst(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>(i * 31 + i / 4096);
  dravon::UniqueFd c = raw_connect(port);
  std::thread sender([&] { ASSERT_EQ(::send(c.get(), burst.data(), burst.size(), 0), (ssize_t)burst.size()); });
  // Everything is read and framed on this side first ...
  ASSERT_TRUE(run_until([&] { return ta->sent.size() > burst.size(); }));
  sender.join();
  ASSERT_TRUE(run_until([&] {
    const size_t before = ta->sent.size();
    settle();
    return ta->sent.size() == before;
  }));
  // ... and reaches the other side in one go, before its loop runs the connect.
  ta->deliver(tb);
  ASSERT_EQ(b->serviceSide.size(), 1u);
  EXPECT_EQ(b->serviceSide[0]->state, kReqConnecting);
  dravon::UniqueFd s;
  ASSERT_TRUE(run_until([&] { return bool(s = svc.accept()); }));
  std::string got;
  ASSERT_TRUE(run_until([&] {
    tb->deliver(ta);
    return (got += read_some(s.get())).size() >= burst.size();
  }));
  EXPECT_TRUE(got == burst);
  tb->deliver(ta);
  EXPECT_TRUE(ta->sent.empty());  // no close code came back
}

}  // namespace
}  // namespace velmor
