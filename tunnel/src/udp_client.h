// The kit's UDP socket on a libuv loop: bound at creation, reading at once, each datagram handed
// first to a pre-receive callback (with both addresses as records) and then to a receive callback.
#pragma once

#include <cstdint>
#include <memory>
#include <uv.h>

#include "inet_address.h"

namespace velmor {

struct CUDPClient;
using UDPReceiveCB = void (*)(void* context, const char* bytes, ssize_t count, const struct sockaddr* from);
using UDPPreReceiveCB = void (*)(void* context, CUDPClient* client, const InetAddress* local, const InetAddress* from);

struct CUDPClient {
  UDPReceiveCB receive = nullptr;
  void* receiveContext = nullptr;
  UDPPreReceiveCB preReceive = nullptr;
  void* preReceiveContext = nullptr;
  std::unique_ptr<InetAddress> local;
  uv_udp_t* handle = nullptr;
  bool closeWhenSent = false;  // freed by the completion of its last queued send
};

// Binds to `local` (a failed bind is left to the first send), sets both socket buffers to 102400
// bytes and starts reading.
CUDPClient* alloc_CUDPClient(uv_loop_t* loop, const InetAddress* local);
void free_CUDPClient(CUDPClient* client);
// Frees the client once the datagrams it has queued have left (at once when none wait); nothing is
// delivered from it any more.
void free_CUDPClient_after_sends(CUDPClient* client);
struct UDPClientAfterSendsDeleter {
  void operator()(CUDPClient* c) const { free_CUDPClient_after_sends(c); }
};
using OwnedUDPClientPtr = std::unique_ptr<CUDPClient, UDPClientAfterSendsDeleter>;
// Sends a private copy; nothing is reported.
void SendUVUDP(CUDPClient* client, const InetAddress* to, const void* bytes, size_t length);
// Fuzzing only: every send goes to the tap instead of the network (none: to the network).
using UDPSendTap = void (*)(CUDPClient* client, const InetAddress* to, const void* bytes, size_t length);
void SetUDPSendTap(UDPSendTap tap);
int EnableUDPReading(CUDPClient* client);
int DisableUDPReading(CUDPClient* client);
void setUDPReceiveCB(CUDPClient* client, UDPReceiveCB callback, void* context);
void setUDPPreReceiveCB(CUDPClient* client, UDPPreReceiveCB callback, void* context);
// Of the address given at creation (port 0 stays 0).
const char* getUDPAddrIP(const CUDPClient* client);
uint16_t getUDPAddrPort(const CUDPClient* client);
int set_udp_ttl(CUDPClient* client, int ttl);
int setUDPBroadcast(CUDPClient* client, int on);

}  // namespace velmor
