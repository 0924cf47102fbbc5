// The reliable client that carries a stream over the kit's reduced TCP, one segment per UDP datagram,
// through a path to the peer that is already open (the UDP hole-punching connector's). One side
// listens on its control block, the other connects; both then exchange frames as a byte stream.
// The client owns the block, a 1 ms timer that drives it, a copy of the peer's address, the send
// backlog and the hold buffer; the UDP socket stays its owner's, whose receive callback the client
// takes over. Everything runs on the loop thread of that socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <uv.h>

#include "byte_buffer.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "tcp.h"
#include "udp_client.h"

namespace velmor {

struct LWTCPClient;
using LWTCPAcceptCB = void (*)(void* context, LWTCPClient* client, tcp_err_t err);
using LWTCPConnectCB = void (*)(void* context, LWTCPClient* client);

constexpr size_t kLwtcpWriteChunk = 1024;         // bytes per tcp_write
constexpr uint32_t kLwtcpLowWaterBelow = 92161;   // a backlog below this calls the low-water callback
constexpr uint64_t kLwtcpTick = 1;                // ms between timer calls of the block

struct LWTCPClient final : BaseReliableClient {
  // Stops the timer and the input, closes the block (a connected one sends its FIN) and releases it.
  ~LWTCPClient() override;
  void startReading() override;
  void stopReading() override {}
  void sendRaw(const void* bytes, size_t length) override;
  int sendBufferSize() override { return 8192; }
  void enableFlowControl(int) override {}
  std::unique_ptr<InetAddress> peerAddress() override;

  uv_loop_t* loop = nullptr;
  tcp_pcb* pcb = nullptr;     // owned; its callback argument is this client
  CUDPClient* udp = nullptr;  // not owned, unless given to ownedUdp
  // The punched socket of a UDP hole-punching connector, closed after the FIN has left.
  OwnedUDPClientPtr ownedUdp;
  TimerPtr tick;
  std::unique_ptr<InetAddress> peer;
  std::unique_ptr<ByteBuffer> backlog;  // accepted by sendRaw, not yet handed to the block
  std::unique_ptr<ByteBuffer> hold;     // arrived while reading was off
  LWTCPAcceptCB acceptCB = nullptr;
  void* acceptContext = nullptr;
  LWTCPConnectCB onConnect = nullptr;
  void* onConnectContext = nullptr;
};

// A client with a new block; none when the block or anything else cannot be allocated.
LWTCPClient* alloc_LWTCPClient(uv_loop_t* loop, CUDPClient* udp, const InetAddress* peer);
// A client on `pcb`, which it owns from then on (released here on failure).
LWTCPClient* alloc2_LWTCPClient(uv_loop_t* loop, tcp_pcb* pcb, CUDPClient* udp, const InetAddress* peer);
void free_LWTCPClient(LWTCPClient* client);
// Starts the handshake towards the client's peer (`peer` is not consulted); the result of tcp_connect.
tcp_err_t LWTCPClient_Connect(LWTCPClient* client, const InetAddress* peer);
// The block listens: the first SYN from the peer makes it the connection.
void LWTCPClient_Listen(LWTCPClient* client);
void LWTCPClient_setAcceptCallback(LWTCPClient* client, LWTCPAcceptCB cb, void* context);
void LWTCPClient_setOnConnectCB(LWTCPClient* client, LWTCPConnectCB cb, void* context);
// The 1 ms timer's callback: one tcp_tmr of the block.
void LWTCPClient_onTime(void* client);
// The UDP socket's receive callback: a datagram from the peer becomes one segment for the block.
void LWTCPClient_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr* from);
// Hands the backlog to the block in chunks, then calls the low- or high-water callback.
void LWTCPClient_flush_buffer(LWTCPClient* client);
// Milliseconds of the kit's clock.
uint64_t LWTCPClient_clock();

}  // namespace velmor
