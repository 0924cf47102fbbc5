// TCP connections of the kit on libuv.
#include "tcp_client.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uv_helpers.h"
#include "write_log.h"

namespace velmor {
namespace {

struct WriteRequest {
  uv_write_t req;
  std::unique_ptr<WriteBuf, void (*)(WriteBuf*)> copy{nullptr, uv_free_write_buf};
};

void alloc_read_buffer(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  char* base = new (std::nothrow) char[suggested];
  *buf = uv_buf_init(base, base ? static_cast<unsigned>(suggested) : 0);
}

bool set_socket_options(int fd, uint8_t reuse) {
  int one = 1;
  if (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return false;
  int rc;
  do {
    rc = ::ioctl(fd, FIONBIO, &one);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  int idle = 60, interval = 1, count = 3;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

// Wraps an initialised handle; on failure the handle is closed.
CTCPClient* wrap(uv_tcp_t* handle) {
  CTCPClient* c = new (std::nothrow) CTCPClient;
  if (!c || !init_BaseReliableClient(c)) {
    delete c;
    uv_close_handle(handle);
    return nullptr;
  }
  c->handle = handle;
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(handle), static_cast<BaseReliableClient*>(c));
  c->reading = 1;
  c->connected = 0;
  return c;
}

void on_connect(uv_connect_t* req, int status) {
  std::unique_ptr<uv_connect_t> owned(req);
  auto* c = static_cast<CTCPClient*>(req->data);
  if (status == UV_ECANCELED) return;  // the handle was closed, the client is gone
  if (status != 0) {
    WriteLog(2, "Connect  error = %d", status);
    if (c->onConnectFail) c->onConnectFail(c->onConnectFailContext, c);
    return;
  }
  c->connected = 1;
  EnableReliableClientReading(c);
  if (c->onConnect) c->onConnect(c->onConnectContext, c);
}

void on_connection(uv_stream_t* server, int) {
  CTCPClient* c = createNewTCPClientRaw(server->loop);
  if (!c) return;
  if (uv_accept(server, reinterpret_cast<uv_stream_t*>(c->handle)) != 0) {
    free_CTCPClient(c);
    return;
  }
  auto* l = static_cast<CTCPListener*>(getCustomData(reinterpret_cast<uv_handle_t*>(server)));
  if (l && l->accept)
    l->accept(l->acceptContext, c, l->port);
  else
    free_CTCPClient(c);
}

}  // namespace

CTCPClient::~CTCPClient() {
  if (watermark.stream) uv_release_stream_watermark(&watermark);
  uv_close_handle(handle);
  uninit_BaseReliableClient(this);
}

void CTCPClient::startReading() {
  uv_read_start(reinterpret_cast<uv_stream_t*>(handle), alloc_read_buffer, UVReadCB);
}

void CTCPClient::stopReading() { uv_read_stop(reinterpret_cast<uv_stream_t*>(handle)); }

void CTCPClient::sendRaw(const void* bytes, size_t length) {
  std::unique_ptr<WriteRequest> r(new (std::nothrow) WriteRequest);
  if (!r) return;
  r->copy.reset(uv_alloc_write_buf(bytes, length));
  if (!r->copy) return;
  r->req.data = r.get();
  bytesSent += length;
  uv_buf_t buf = uv_buf_init(r->copy->bytes.get(), static_cast<unsigned>(length));
  auto done = [](uv_write_t* req, int) { delete static_cast<WriteRequest*>(req->data); };
  auto* stream = reinterpret_cast<uv_stream_t*>(handle);
  int rc = watermark.stream ? uv_write_watermarked(&watermark, &r->req, &buf, 1, done)
                            : uv_write(&r->req, stream, &buf, 1, done);
  if (rc == 0) r.release();
}

int CTCPClient::sendBufferSize() {
  int size = 0;
  uv_send_buffer_size(reinterpret_cast<uv_handle_t*>(handle), &size);
  return size;
}

void CTCPClient::enableFlowControl(int size) {
  uv_set_stream_watermark(&watermark, reinterpret_cast<uv_stream_t*>(handle), static_cast<size_t>((3 * size) / 4),
                          dealWithHighWaterMark, static_cast<size_t>(size / 4), dealWithLowWaterMark);
}

std::unique_ptr<InetAddress> CTCPClient::peerAddress() {
  struct sockaddr_storage ss {};
  int len = sizeof ss;
  if (uv_tcp_getpeername(handle, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return nullptr;
  struct sockaddr_in sin;
  std::memcpy(&sin, &ss, sizeof sin);
  return alloc_InetAddressBySockaddrIn(&sin);
}

CTCPClient* createNewTCPClient(uv_loop_t* loop, uint8_t reuse) {
  auto* handle = new_uv_handle<uv_tcp_t>();
  if (!handle) return nullptr;
  uv_tcp_init(loop, handle);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !set_socket_options(fd, reuse) || uv_tcp_open(handle, fd) != 0) {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    uv_close_handle(handle);
    return nullptr;
  }
  return wrap(handle);
}

CTCPClient* createNewTCPClientRaw(uv_loop_t* loop) {
  auto* handle = new_uv_handle<uv_tcp_t>();
  if (!handle) return nullptr;
  uv_tcp_init(loop, handle);
  return wrap(handle);
}

void free_CTCPClient(CTCPClient* client) { delete client; }

int ConnectUV(CTCPClient* client, const InetAddress* to) {
  auto* req = new (std::nothrow) uv_connect_t;
  int rc = UV_ENOMEM;
  if (req) {
    req->data = client;
    rc = uv_tcp_connect(req, client->handle, AsSocketddress(to), on_connect);
    if (rc != 0) {
      WriteLog(2, "Cannot connect to %s, error = %d", printIPAddress(to), rc);
      delete req;
    }
  }
  if (to->ip == "127.0.0.1") {
    struct sockaddr_storage ss {};
    int len = sizeof ss;
    if (uv_tcp_getsockname(client->handle, reinterpret_cast<struct sockaddr*>(&ss), &len) == 0) {
      struct sockaddr_in sin;
      std::memcpy(&sin, &ss, sizeof sin);
      client->localPort = ntohs(sin.sin_port);
    }
    client->remotePort = to->port;
  }
  return rc;
}

int BindUV(CTCPClient* client, const InetAddress* at) { return uv_tcp_bind(client->handle, AsSocketddress(at), 0); }

void setOnConnectCB(CTCPClient* client, OnConnectCB cb, void* context) {
  client->onConnect = cb;
  client->onConnectContext = context;
}

void setOnConnectFailCB(CTCPClient* client, OnConnectCB cb, void* context) {
  client->onConnectFail = cb;
  client->onConnectFailContext = context;
}

void free_CTCPClientAfterWrites(CTCPClient* client) {
  if (!client) return;
  uv_tcp_t* h = client->handle;
  auto* stream = reinterpret_cast<uv_stream_t*>(h);
  if (h && !uv_is_closing(reinterpret_cast<uv_handle_t*>(h)) && uv_stream_get_write_queue_size(stream) > 0) {
    auto* req = new (std::nothrow) uv_shutdown_t;
    if (req) {
      uv_read_stop(stream);
      if (uv_shutdown(req, stream, [](uv_shutdown_t* r, int) {
            auto* handle = reinterpret_cast<uv_handle_t*>(r->handle);
            if (!uv_is_closing(handle)) uv_close(handle, deleter_uv_handler);
            delete r;
          }) == 0) {
        // The handle now belongs to its shutdown; unreferenced, so a loop that ends closes it.
        if (client->watermark.stream) uv_release_stream_watermark(&client->watermark);
        h->data = nullptr;
        uv_unref(reinterpret_cast<uv_handle_t*>(h));
        client->handle = nullptr;
      } else {
        delete req;
      }
    }
  }
  delete client;
}

CTCPListener* alloc_CTCPListener() { return new (std::nothrow) CTCPListener; }

int InitListenerUV(CTCPListener* listener, uv_loop_t* loop, const InetAddress* at) {
  listener->ip = at->ip;
  listener->port = at->port;
  listener->handle = new_uv_handle<uv_tcp_t>();
  if (!listener->handle) return 0;
  uv_tcp_init(loop, listener->handle);
  uv_tcp_bind(listener->handle, AsSocketddress(at), 0);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(listener->handle), listener);
  return uv_listen(reinterpret_cast<uv_stream_t*>(listener->handle), 128, on_connection) == 0 ? 1 : 0;
}

void setAcceptCallback(CTCPListener* listener, AcceptCB cb, void* context) {
  listener->accept = cb;
  listener->acceptContext = context;
}

std::string GetIPPortString(const CTCPListener* listener) {
  return listener->ip + ':' + std::to_string(listener->port);
}

void free_CTCPListener(CTCPListener* listener) {
  if (!listener) return;
  if (listener->handle) {
    listener->handle->data = nullptr;
    uv_close_handle(listener->handle);
  }
  delete listener;
}

}  // namespace velmor
