// UDP sockets of the kit. Receives land in one 64 KiB area per loop thread, shared by that loop's
// sockets and valid only during the callbacks.
#include "udp_client.h"

#include <atomic>
#include <cstring>
#include <new>

#include "uv_helpers.h"

namespace velmor {
namespace {

constexpr size_t kReceiveArea = 65536;
std::atomic<UDPSendTap> send_tap{nullptr};

void alloc_receive_area(uv_handle_t*, size_t, uv_buf_t* buf) {
  thread_local std::unique_ptr<char[]> area;
  if (!area) area.reset(new (std::nothrow) char[kReceiveArea]);
  *buf = uv_buf_init(area.get(), area ? kReceiveArea : 0);
}

void on_receive(uv_udp_t* handle, ssize_t count, const uv_buf_t* buf, const struct sockaddr* from, unsigned) {
  if (count == 0) return;
  auto* c = static_cast<CUDPClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (!c) return;
  if (c->preReceive && from && count > 0) {
    struct sockaddr_in sin;
    std::memcpy(&sin, from, sizeof sin);
    auto source = alloc_InetAddressBySockaddrIn(&sin);
    if (source) c->preReceive(c->preReceiveContext, c, c->local.get(), source.get());
  }
  if (c->receive) c->receive(c->receiveContext, buf->base, count, count > 0 ? from : nullptr);
}

struct SendRequest {
  uv_udp_send_t req;
  std::unique_ptr<WriteBuf, void (*)(WriteBuf*)> copy{nullptr, uv_free_write_buf};
};

}  // namespace

CUDPClient* alloc_CUDPClient(uv_loop_t* loop, const InetAddress* local) {
  std::unique_ptr<CUDPClient> c(new (std::nothrow) CUDPClient);
  if (!c) return nullptr;
  c->local = clone_InetAddress(local);
  c->handle = new_uv_handle<uv_udp_t>();
  if (!c->local || !c->handle) {
    ::operator delete(c->handle);
    return nullptr;
  }
  uv_udp_init(loop, c->handle);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(c->handle), c.get());
  uv_udp_bind(c->handle, AsSocketddress(c->local.get()), 0);
  int size = 102400;
  uv_recv_buffer_size(reinterpret_cast<uv_handle_t*>(c->handle), &size);
  size = 102400;
  uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(c->handle), &size);
  uv_udp_recv_start(c->handle, alloc_receive_area, on_receive);
  return c.release();
}

void free_CUDPClient(CUDPClient* client) {
  if (!client) return;
  uv_close_handle(client->handle);
  delete client;
}

void free_CUDPClient_after_sends(CUDPClient* client) {
  if (!client) return;
  client->receive = nullptr;
  client->preReceive = nullptr;
  if (uv_udp_get_send_queue_count(client->handle) == 0) {
    free_CUDPClient(client);
    return;
  }
  uv_udp_recv_stop(client->handle);
  client->closeWhenSent = true;
}

void SetUDPSendTap(UDPSendTap tap) { send_tap.store(tap); }

void SendUVUDP(CUDPClient* client, const InetAddress* to, const void* bytes, size_t length) {
  if (UDPSendTap tap = send_tap.load()) {
    tap(client, to, bytes, length);
    return;
  }
  std::unique_ptr<SendRequest> r(new (std::nothrow) SendRequest);
  if (!r) return;
  r->copy.reset(uv_alloc_write_buf(bytes, length));
  if (!r->copy) return;
  uv_buf_t buf = uv_buf_init(r->copy->bytes.get(), static_cast<unsigned>(length));
  r->req.data = r.get();
  int rc = uv_udp_send(&r->req, client->handle, &buf, 1, AsSocketddress(to),
                       [](uv_udp_send_t* req, int) {
                         uv_udp_t* handle = req->handle;
                         delete static_cast<SendRequest*>(req->data);
                         auto* c = static_cast<CUDPClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
                         if (c && c->closeWhenSent && uv_udp_get_send_queue_count(handle) == 0) free_CUDPClient(c);
                       });
  if (rc == 0) r.release();
}

int EnableUDPReading(CUDPClient* client) { return uv_udp_recv_start(client->handle, alloc_receive_area, on_receive); }
int DisableUDPReading(CUDPClient* client) { return uv_udp_recv_stop(client->handle); }

void setUDPReceiveCB(CUDPClient* client, UDPReceiveCB callback, void* context) {
  client->receive = callback;
  client->receiveContext = context;
}

void setUDPPreReceiveCB(CUDPClient* client, UDPPreReceiveCB callback, void* context) {
  client->preReceive = callback;
  client->preReceiveContext = context;
}

const char* getUDPAddrIP(const CUDPClient* client) { return client->local->ip.c_str(); }
uint16_t getUDPAddrPort(const CUDPClient* client) { return client->local->port; }
int set_udp_ttl(CUDPClient* client, int ttl) { return uv_udp_set_ttl(client->handle, ttl); }
int setUDPBroadcast(CUDPClient* client, int on) { return uv_udp_set_broadcast(client->handle, on); }

}  // namespace velmor
