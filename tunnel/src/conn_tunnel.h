// An established tunnel: the transport that won the set-up and the cipher it keyed. It keeps the
// transport alive, dispatches the packets that arrive on it and builds and reads the encrypted data
// frames (CPacketData) that carry forwarded TCP streams. Runs on the instance's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <uv.h>

#include "conn_tunnel_setup.h"
#include "kit_timer.h"
#include "p2p_param.h"
#include "reliable_client.h"
#include "rijndael.h"
#include "tunnel_info.h"

namespace velmor {

enum PacketDirection : uint16_t {
  DIRECTION_FROM_LISTENER = 1,  // sent by the side that accepted the local connection
  DIRECTION_FROM_SERVICE = 2,   // sent by the side connected to the service
};

// The clear 16 bytes in front of a frame's ciphertext.
struct CPacketDataHeader {
  uint32_t requestId = 0;
  int32_t sequence = 0;  // 0, 1, 2 ... per connection and sender; negative: close codes
  uint16_t direction = 0;
  uint16_t fromPort = 0;
  uint16_t toPort = 0;
  uint16_t reserved = 0;
};
constexpr size_t kPacketDataHeaderSize = 16;
void translateToNetwork(const CPacketDataHeader& header, uint8_t bytes[kPacketDataHeaderSize]);
CPacketDataHeader translateFromNetwork(const uint8_t bytes[kPacketDataHeaderSize]);

constexpr uint64_t kKeepAliveFirstMs = 2000;
constexpr uint64_t kKeepAliveEveryMs = 8000;

// (argument, header, payload or none, length). The payload is only valid during the call.
using PacketDataCB = void (*)(void* arg, const CPacketDataHeader* header, const uint8_t* payload, size_t length);
using ListenAccessCB = void (*)(void* arg, CBasePacket* packet);

struct ConnTunnel {
  ConnTunnel() = default;
  ConnTunnel(const ConnTunnel&) = delete;
  ConnTunnel& operator=(const ConnTunnel&) = delete;
  ~ConnTunnel();

  uv_loop_t* loop = nullptr;
  std::unique_ptr<aescipher> cipher;
  TimerPtr keepAlive;
  ReliableClientPtr client;
  TunnelInfo info;
  PacketDataCB dataCB = nullptr;
  void* dataArg = nullptr;
  ListenAccessCB accessCB = nullptr;
  void* accessArg = nullptr;
  int activeSendBufferSize = 0;
  P2PParamPtr param;
  DisconnectCB disconnectCB = nullptr;
  void* disconnectArg = nullptr;
};

// Takes the set-up's chosen transport and cipher (both fields of the set-up become empty). None
// when memory is short or nothing was chosen.
ConnTunnel* alloc_ConnTunnel(uv_loop_t* loop, ConnTunnelBase* setup);
void free_ConnTunnel(ConnTunnel* tunnel);

// One data frame: the header in the clear, then the payload with PKCS#7 padding encrypted from the
// tunnel IV. Nothing is sent when the frame cannot be allocated.
void SendRawDataByTunnel(ConnTunnel* tunnel, const CPacketDataHeader& header, const uint8_t* payload, size_t length);
void SendPacketByTunnel(ConnTunnel* tunnel, uint32_t command, uint32_t length, const void* payload);
// The transport's packet handler (context: the tunnel).
void CheckP2PSocket(void* tunnel, BaseReliableClient* client, CBasePacket* packet);

void setDealWithPacketDataCB(ConnTunnel* tunnel, PacketDataCB cb, void* arg);
void setListenAccessCB(ConnTunnel* tunnel, ListenAccessCB cb, void* arg);
void setConnDisconnectCB(ConnTunnel* tunnel, DisconnectCB cb, void* arg);
void setHWCB(ConnTunnel* tunnel, WaterMarkCB cb, void* arg);
void setLWCB(ConnTunnel* tunnel, WaterMarkCB cb, void* arg);
const TunnelInfo* GetConnTunnelInfomation(const ConnTunnel* tunnel);
int getActiveSendBufferSize(const ConnTunnel* tunnel);
BaseReliableClient* getTunnelClient(const ConnTunnel* tunnel);
const p2pparam* getTunnelParam(const ConnTunnel* tunnel);

struct ConnTunnelDeleter {
  void operator()(ConnTunnel* t) const { free_ConnTunnel(t); }
};
using ConnTunnelPtr = std::unique_ptr<ConnTunnel, ConnTunnelDeleter>;

}  // namespace velmor
