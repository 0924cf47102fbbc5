// The reliable client over one TCP connection on a libuv loop (keep-alive on, write-queue
// watermarks for flow control), and the listener that hands each accepted connection over as a
// new client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <uv.h>

#include "reliable_client.h"
#include "stream_watermark.h"

namespace velmor {

struct CTCPClient;
using OnConnectCB = void (*)(void* context, CTCPClient* client);

struct CTCPClient final : BaseReliableClient {
  ~CTCPClient() override;
  void startReading() override;
  void stopReading() override;
  void sendRaw(const void* bytes, size_t length) override;
  int sendBufferSize() override;
  void enableFlowControl(int size) override;
  std::unique_ptr<InetAddress> peerAddress() override;

  uv_tcp_t* handle = nullptr;
  uint16_t localPort = 0;   // recorded for connections to 127.0.0.1 only
  uint16_t remotePort = 0;  // likewise
  OnConnectCB onConnect = nullptr;
  void* onConnectContext = nullptr;
  OnConnectCB onConnectFail = nullptr;  // a started connect that did not complete
  void* onConnectFailContext = nullptr;
  uint8_t connected = 0;
  StreamWatermark watermark;
};

// A new IPv4 socket (SO_REUSEADDR when asked, non-blocking, keep-alive 60 s idle, 1 s interval,
// 3 probes) wrapped in a client; none on failure.
CTCPClient* createNewTCPClient(uv_loop_t* loop, uint8_t reuse);
// A client around a handle without a socket, for accepted connections.
CTCPClient* createNewTCPClientRaw(uv_loop_t* loop);
void free_CTCPClient(CTCPClient* client);
using TCPClientPtr = std::unique_ptr<CTCPClient, ReliableClientDeleter>;
// Starts connecting; success starts reading and calls the on-connect callback, failure is logged
// and goes to the connect-failure callback when one is set. Returns libuv's result of starting.
int ConnectUV(CTCPClient* client, const InetAddress* to);
int BindUV(CTCPClient* client, const InetAddress* at);
void setOnConnectCB(CTCPClient* client, OnConnectCB cb, void* context);
void setOnConnectFailCB(CTCPClient* client, OnConnectCB cb, void* context);
// Frees the client; bytes still queued for the socket are written out first (the socket is shut
// down for writing, then closed), so a stream's tail is not cut off.
void free_CTCPClientAfterWrites(CTCPClient* client);
inline uint8_t isConnected(const CTCPClient* c) { return c->connected; }
inline uv_tcp_t* getHandle(const CTCPClient* c) { return c->handle; }

struct CTCPListener;
using AcceptCB = void (*)(void* context, CTCPClient* client, uint16_t port);

struct CTCPListener {
  uv_tcp_t* handle = nullptr;
  std::string ip;
  uint16_t port = 0;
  AcceptCB accept = nullptr;
  void* acceptContext = nullptr;
};

CTCPListener* alloc_CTCPListener();
// Binds and listens (backlog 128); 1 on success, 0 on failure (the listener is still to be freed).
int InitListenerUV(CTCPListener* listener, uv_loop_t* loop, const InetAddress* at);
// The callback owns each new client; it decides when reading starts. Without one, clients are freed.
void setAcceptCallback(CTCPListener* listener, AcceptCB cb, void* context);
std::string GetIPPortString(const CTCPListener* listener);
inline uint16_t GetListenedPort(const CTCPListener* l) { return l->port; }
void free_CTCPListener(CTCPListener* listener);

struct ListenerDeleter {
  void operator()(CTCPListener* l) const { free_CTCPListener(l); }
};
using ListenerPtr = std::unique_ptr<CTCPListener, ListenerDeleter>;

}  // namespace velmor
