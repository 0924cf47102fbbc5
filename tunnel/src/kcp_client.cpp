// KCP over the kit's UDP client. Everything runs on the loop thread that owns the UDP socket: the
// datagrams, the tick and the callers of the operations. Any callback (packet, disconnect,
// watermarks) may free the client; the paths below stop touching it when one did.
#include "kcp_client.h"

#include <cstring>
#include <new>

#include "write_log.h"

namespace velmor {
namespace {

// What a client sends when it is freed; a message of 1 to 4 bytes means the peer has closed.
constexpr uint8_t kCloseMessage[4] = {0xDE, 0xAD, 0xBE, 0xBF};
constexpr size_t kPrefix = 4;

int output(const char* buf, int len, ikcpcb*, void* user) {
  auto* c = static_cast<KCPClient*>(user);
  SendUVUDP(c->udp, c->peer.get(), buf, static_cast<size_t>(len));
  return 0;
}

uint32_t kcp_time(const KCPClient* c) { return static_cast<uint32_t>(timer_now(c->loop)); }

bool from_peer(const KCPClient* c, const struct sockaddr* from) {
  if (!from || from->sa_family != AF_INET) return false;
  struct sockaddr_in source, peer;
  std::memcpy(&source, from, sizeof source);
  std::memcpy(&peer, AsSocketddress(c->peer.get()), sizeof peer);
  return source.sin_port == peer.sin_port && source.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void report_disconnect(KCPClient* c) {
  if (c->disconnect) c->disconnect(c->disconnectContext, c);
}

// Takes every whole message out of KCP, not only the first: the rest could otherwise wait for a
// datagram that never comes. Stops when a callback freed the client or the stream ended.
void take_messages(KCPClient* c, const FreeGuard& guard) {
  while (!c->failed) {
    const int size = ikcp_peeksize(c->kcp.get());
    if (size < 0) return;
    if (static_cast<size_t>(size) > kKcpMessageArea) {
      WriteLog(0, "KCP message of %d bytes from %s is larger than %zu, closing", size, printIPAddress(c->peer.get()),
               kKcpMessageArea);
      EndReliableClientStream(c);
      return;
    }
    try {
      if (c->incoming.size() < static_cast<size_t>(size)) c->incoming.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return;
    }
    ikcp_recv(c->kcp.get(), c->incoming.data(), c->incoming.size());
    if (size > static_cast<int>(kPrefix))
      dealwithIncomingData(c, c->incoming.data() + kPrefix, static_cast<size_t>(size) - kPrefix);
    else if (size > 0)
      report_disconnect(c);
    if (!guard.alive()) return;
  }
}

void on_datagram(void* context, const char* bytes, ssize_t count, const struct sockaddr* from) {
  auto* c = static_cast<KCPClient*>(context);
  if (count <= 0 || !from_peer(c, from)) return;
  c->lastReceive = timer_now(c->loop);
  const int rc = ikcp_input(c->kcp.get(), bytes, static_cast<size_t>(count));
  if (rc < 0) WriteLog(5, "KCP datagram of %zd bytes from %s: input result %d", count, printIPAddress(c->peer.get()), rc);
  FreeGuard guard(c);
  if (ikcp_waitsnd(c->kcp.get()) < kKcpLowWater && c->lowWater) {
    c->lowWater(c->lowWaterContext);
    if (!guard.alive()) return;
  }
  ikcp_update(c->kcp.get(), kcp_time(c));
  take_messages(c, guard);
}

// Every 40 ms: the idle rule, then KCP's own schedule. The disconnect repeats on every tick until
// the owner frees the client.
void on_tick(void* context) {
  auto* c = static_cast<KCPClient*>(context);
  const uint64_t now = timer_now(c->loop);
  if (now > c->lastReceive + kKcpIdleLimit) {
    report_disconnect(c);
    return;
  }
  ikcp_update(c->kcp.get(), static_cast<uint32_t>(now));
}

}  // namespace

KCPClient::~KCPClient() {
  DisableReliableClientReading(this);
  if (udp && udp->receiveContext == this) setUDPReceiveCB(udp, nullptr, nullptr);
  if (kcp) {
    ikcp_send(kcp.get(), kCloseMessage, sizeof kCloseMessage);
    ikcp_flush(kcp.get());
    ikcp_release(kcp);
  }
  tick.reset();
  peer.reset();
  uninit_BaseReliableClient(this);
}

void KCPClient::sendRaw(const void* bytes, size_t length) {
  if (length > kKcpMaxSend) {
    WriteLog(0, "KCP send of %zu bytes to %s refused: a message carries at most %zu", length, printIPAddress(peer.get()),
             kKcpMaxSend);
    return;
  }
  try {
    outgoing.assign(kPrefix, 0);
    outgoing.insert(outgoing.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  } catch (const std::bad_alloc&) {
    return;
  }
  const int rc = ikcp_send(kcp.get(), outgoing.data(), outgoing.size());
  if (rc < 0) WriteLog(1, "KCP send of %zu bytes to %s failed: %d", length, printIPAddress(peer.get()), rc);
  if (ikcp_waitsnd(kcp.get()) >= kKcpHighWater && highWater) {
    FreeGuard guard(this);
    highWater(highWaterContext);
    if (!guard.alive()) return;
  }
  ikcp_flush(kcp.get());
}

std::unique_ptr<InetAddress> KCPClient::peerAddress() { return clone_InetAddress(peer.get()); }

KCPClient* alloc_KCPClient(uv_loop_t* loop, CUDPClient* udp, const InetAddress* peer) {
  std::unique_ptr<KCPClient> c(new (std::nothrow) KCPClient);
  if (!c || !init_BaseReliableClient(c.get())) return nullptr;
  c->loop = loop;
  c->udp = udp;
  c->tick.reset(alloc_timer(loop));
  c->peer = clone_InetAddress(peer);
  c->kcp = ikcp_create(kKcpConversation, c.get());
  if (!c->tick || !c->peer || !c->kcp) {
    ikcp_release(c->kcp);  // nothing was said to the peer, so no close message either
    return nullptr;
  }
  ikcp_setoutput(c->kcp.get(), output);
  ikcp_nodelay(c->kcp.get(), 0, 20, 2, 1);
  ikcp_wndsize(c->kcp.get(), 128, 1024);
  setUDPReceiveCB(udp, on_datagram, c.get());
  setTimerCB(c->tick.get(), on_tick, c.get());
  timer_start(c->tick.get(), 0, kKcpTick);
  c->lastReceive = timer_now(loop);
  ikcp_update(c->kcp.get(), static_cast<uint32_t>(c->lastReceive));  // KCP's clock starts at creation
  return c.release();
}

void free_KCPClient(KCPClient* client) { delete client; }

}  // namespace velmor
