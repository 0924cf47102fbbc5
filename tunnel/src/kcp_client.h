// The reliable client that runs KCP over a UDP socket whose path to the peer is already open: one
// KCP message per raw send (a 4-byte zero prefix, then the bytes), frames reassembled from the
// messages, a 40 ms tick that drives KCP and ends an idle link after 20 s. The UDP socket stays its
// owner's; its receive callback is taken over while the client lives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include <uv.h>

#include "kcp/ikcp.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "udp_client.h"

namespace velmor {

// Fixed settings of every KCP link.
constexpr uint32_t kKcpConversation = 0x11223344;
constexpr size_t kKcpMessageArea = 131072;               // the largest message taken out of KCP
constexpr size_t kKcpMaxSend = kKcpMessageArea - 4;      // the largest raw send
constexpr int kKcpHighWater = 1025;                      // waiting segments
constexpr int kKcpLowWater = 768;
constexpr uint64_t kKcpTick = 40;                        // ms
constexpr uint64_t kKcpIdleLimit = 20000;                // ms without a datagram from the peer

struct KCPClient final : BaseReliableClient {
  // Sends the close message, releases KCP, stops the timer; the UDP client is left alone.
  ~KCPClient() override;
  void startReading() override {}
  void stopReading() override {}
  void sendRaw(const void* bytes, size_t length) override;
  int sendBufferSize() override { return 8192; }
  void enableFlowControl(int) override {}
  std::unique_ptr<InetAddress> peerAddress() override;

  struct TimerFree {
    void operator()(timer* t) const { free_timer(t); }
  };

  uv_loop_t* loop = nullptr;
  CUDPClient* udp = nullptr;  // not owned, unless given to ownedUdp
  // The punched socket of a UDP hole-punching connector, closed after the close message has left.
  OwnedUDPClientPtr ownedUdp;
  std::unique_ptr<timer, TimerFree> tick;
  std::unique_ptr<InetAddress> peer;
  std::unique_ptr<ikcpcb> kcp;
  uint64_t lastReceive = 0;       // kit clock, ms
  std::vector<uint8_t> outgoing;  // the message being sent, reused
  std::vector<uint8_t> incoming;  // the message being taken, reused; grows to the largest taken
};

// A client on `udp` talking to `peer`; none when something cannot be allocated.
KCPClient* alloc_KCPClient(uv_loop_t* loop, CUDPClient* udp, const InetAddress* peer);
void free_KCPClient(KCPClient* client);

}  // namespace velmor
