// The reduced-TCP client over UDP. The block's callbacks run inside tcp_input and tcp_tmr, which
// this client calls on the socket's loop thread; any owner callback they reach (packets, disconnect,
// connect, accept, watermarks) may free the client, and with it the block: a hook that sees this
// answers TCP_ERR_ABORTED, so the reduced TCP touches the block no more.
#include "lwtcp_client.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "md5_time.h"
#include "write_log.h"

namespace velmor {
namespace {

LWTCPClient* client_of(void* arg) { return static_cast<LWTCPClient*>(arg); }

tcp_err_t alive_result(const FreeGuard& guard) { return guard.alive() ? TCP_OK : TCP_ERR_ABORTED; }

// One datagram per segment: the chain's bytes end to end.
tcp_err_t send_segment(tcp_pcb* pcb, pbuf* p) {
  auto* c = client_of(pcb->cb_arg);
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(p->tot_len);
  } catch (const std::bad_alloc&) {
    return TCP_OK;  // the segment is lost; retransmission repairs it
  }
  pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
  SendUVUDP(c->udp, c->peer.get(), bytes.data(), bytes.size());
  return TCP_OK;
}

void report_disconnect(LWTCPClient* c) {
  DisableReliableClientReading(c);
  if (c->disconnect) c->disconnect(c->disconnectContext, c);
}

// Delivers the held bytes; false when a callback freed the client.
bool deliver_held(LWTCPClient* c, const FreeGuard& guard) {
  if (!c->hold || readableBytes(c->hold.get()) == 0) return true;
  // Taken out first: a packet handler may disable reading and hold more.
  std::vector<uint8_t> held(peekBuffer(c->hold.get()), peekBuffer(c->hold.get()) + readableBytes(c->hold.get()));
  retrieveAll(c->hold.get());
  dealwithIncomingData(c, held.data(), held.size());
  return guard.alive();
}

tcp_err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, tcp_err_t) {
  auto* c = client_of(arg);
  FreeGuard guard(c);
  if (!p) {
    report_disconnect(c);
    return alive_result(guard);
  }
  for (pbuf* q = p; q; q = q->next) {
    if (q->len == 0) continue;
    if (isReadingEnabled(c)) {
      if (!deliver_held(c, guard)) break;
      dealwithIncomingData(c, q->payload, q->len);
      if (!guard.alive()) break;
    } else if (!appendToBuffer(c->hold.get(), q->payload, q->len)) {
      WriteLog(0, "reduced-TCP hold buffer full, closing stream to %s", printIPAddress(c->peer.get()));
      EndReliableClientStream(c);
      if (!guard.alive()) break;
    }
    // The window does not shrink while reading is off: held bytes count as taken.
    tcp_recved(pcb, q->len);
  }
  pbuf_free(p);
  return alive_result(guard);
}

void on_err(void* arg, tcp_err_t err) {
  auto* c = client_of(arg);
  WriteLog(3, "reduced-TCP link to %s ended: %d", printIPAddress(c->peer.get()), err);
  report_disconnect(c);
}

tcp_err_t on_sent(void* arg, tcp_pcb*, uint16_t) {
  auto* c = client_of(arg);
  FreeGuard guard(c);
  LWTCPClient_flush_buffer(c);
  return alive_result(guard);
}

tcp_err_t on_connected(void* arg, tcp_pcb*, tcp_err_t err) {
  if (err != TCP_OK) return err;
  auto* c = client_of(arg);
  FreeGuard guard(c);
  EnableReliableClientReading(c);
  if (guard.alive() && c->onConnect) c->onConnect(c->onConnectContext, c);
  return alive_result(guard);
}

tcp_err_t on_accept(void* arg, tcp_pcb*, tcp_err_t err) {
  auto* c = client_of(arg);
  if (!c->acceptCB) return TCP_OK;
  FreeGuard guard(c);
  c->acceptCB(c->acceptContext, c, err);
  return alive_result(guard);
}

bool from_peer(const LWTCPClient* c, const struct sockaddr* from) {
  if (!from || from->sa_family != AF_INET) return false;
  struct sockaddr_in source, peer;
  std::memcpy(&source, from, sizeof source);
  std::memcpy(&peer, AsSocketddress(c->peer.get()), sizeof peer);
  return source.sin_port == peer.sin_port && source.sin_addr.s_addr == peer.sin_addr.s_addr;
}

}  // namespace

LWTCPClient::~LWTCPClient() {
  DisableReliableClientReading(this);
  if (udp && udp->receiveContext == this) setUDPReceiveCB(udp, nullptr, nullptr);
  if (tick) timer_stop(tick.get());
  if (pcb) {
    // Nothing drives the block once the client is gone: a connected one sends its FIN (best
    // effort, through the peer address still held) and is released at once like any other. A FIN
    // the windows hold back (after a time-out the congestion window takes one segment) would never
    // leave the queue: it goes out alone.
    const bool released_by_close = pcb->state == CLOSED || pcb->state == LISTEN || pcb->state == SYN_SENT;
    tcp_close(pcb);
    if (!released_by_close) {
      tcp_send_fin_now(pcb);
      tcp_pcb_release(pcb);
    }
    pcb = nullptr;
  }
  peer.reset();
  free_buffer(backlog);
  free_buffer(hold);
  tick.reset();
  uninit_BaseReliableClient(this);
}

void LWTCPClient::startReading() {
  // Held bytes go out as soon as reading is back, not with the next data that may never come.
  FreeGuard guard(this);
  deliver_held(this, guard);
}

void LWTCPClient::sendRaw(const void* bytes, size_t length) {
  if (!appendToBuffer(backlog.get(), bytes, length)) {
    WriteLog(0, "reduced-TCP send of %zu bytes to %s refused: backlog full", length, printIPAddress(peer.get()));
    return;
  }
  bytesSent += length;
  LWTCPClient_flush_buffer(this);
}

std::unique_ptr<InetAddress> LWTCPClient::peerAddress() { return clone_InetAddress(peer.get()); }

LWTCPClient* alloc2_LWTCPClient(uv_loop_t* loop, tcp_pcb* pcb, CUDPClient* udp, const InetAddress* peer) {
  if (!pcb) return nullptr;
  std::unique_ptr<LWTCPClient> c(new (std::nothrow) LWTCPClient);
  if (!c || !init_BaseReliableClient(c.get())) {
    tcp_pcb_release(pcb);
    return nullptr;
  }
  c->loop = loop;
  c->pcb = pcb;
  c->udp = udp;
  c->tick.reset(alloc_timer(loop));
  c->peer = clone_InetAddress(peer);
  c->backlog = alloc_buffer();
  c->hold = alloc_buffer();
  if (!c->tick || !c->peer || !c->backlog || !c->hold) return nullptr;  // the destructor releases the block
  tcp_arg(pcb, c.get());
  tcp_recv(pcb, on_recv);
  tcp_err(pcb, on_err);
  tcp_sent(pcb, on_sent);
  tcp_outputfunc(pcb, send_segment);
  pcb->flags |= TF_NO_NAGLE;
  setTimerCB(c->tick.get(), LWTCPClient_onTime, c.get());
  timer_start(c->tick.get(), 0, kLwtcpTick);
  setUDPReceiveCB(udp, LWTCPClient_OnReceiveData, c.get());
  return c.release();
}

LWTCPClient* alloc_LWTCPClient(uv_loop_t* loop, CUDPClient* udp, const InetAddress* peer) {
  tcp_pcb* pcb = tcp_new();
  if (!pcb) return nullptr;
  return alloc2_LWTCPClient(loop, pcb, udp, peer);
}

void free_LWTCPClient(LWTCPClient* client) { delete client; }

tcp_err_t LWTCPClient_Connect(LWTCPClient* client, const InetAddress*) {
  return tcp_connect(client->pcb, on_connected);
}

void LWTCPClient_Listen(LWTCPClient* client) {
  client->pcb->state = LISTEN;
  tcp_accept(client->pcb, on_accept);
}

void LWTCPClient_setAcceptCallback(LWTCPClient* client, LWTCPAcceptCB cb, void* context) {
  client->acceptCB = cb;
  client->acceptContext = context;
}

void LWTCPClient_setOnConnectCB(LWTCPClient* client, LWTCPConnectCB cb, void* context) {
  client->onConnect = cb;
  client->onConnectContext = context;
}

void LWTCPClient_onTime(void* client) { tcp_tmr(client_of(client)->pcb); }

void LWTCPClient_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr* from) {
  auto* c = client_of(client);
  if (count <= 0 || count > 0xFFFF || !from_peer(c, from)) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(count), PBUF_INLINE);
  if (!p) return;  // the peer retransmits
  std::memcpy(p->payload, bytes, static_cast<size_t>(count));
  tcp_input(p, c->pcb);
}

void LWTCPClient_flush_buffer(LWTCPClient* c) {
  ByteBuffer* b = c->backlog.get();
  // The whole backlog or nothing; but a backlog larger than the send buffer can ever hold goes as
  // far as the space does, or it would wait for good.
  const bool oversized = readableBytes(b) > TCP_SND_BUF;
  while (readableBytes(b) > 0) {
    const uint32_t backlog = readableBytes(b);
    if (oversized ? c->pcb->snd_space == 0 : c->pcb->snd_space < backlog) break;
    const uint32_t chunk = std::min<uint32_t>({backlog, static_cast<uint32_t>(kLwtcpWriteChunk), c->pcb->snd_space});
    if (tcp_write(c->pcb, peekBuffer(b), static_cast<uint16_t>(chunk), TCP_WRITE_COPY) != TCP_OK) break;
    retrieve(b, chunk);
  }
  const uint32_t left = readableBytes(b);
  if (left < kLwtcpLowWaterBelow) {
    if (c->lowWater) c->lowWater(c->lowWaterContext);
  } else if (left >= c->pcb->snd_space) {
    if (c->highWater) c->highWater(c->highWaterContext);
  }
}

uint64_t LWTCPClient_clock() { return Time(); }

}  // namespace velmor
