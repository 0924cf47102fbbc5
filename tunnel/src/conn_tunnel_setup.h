// The tunnel set-up: turns a connect request into one keyed transport. It starts the connectors
// both sides allow, runs a Diffie-Hellman exchange on every reliable client a connector brings, keeps
// the first transport on which the exchange completes, closes the others, and keys the tunnel cipher
// (AES-128-CBC, one key and IV per tunnel, no integrity check). The initiating side
// (ConnTunnelClient) offers {P, G, A}; the answering side (ConnTunnelServer) answers B.
// Everything runs on the instance's loop thread; nothing is locked. The private values, the shared
// value, the key and the IV are never logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <uv.h>

#include "direct_connection.h"
#include "drm_crypto.h"
#include "kit_timer.h"
#include "p2p_param.h"
#include "reliable_client.h"
#include "rijndael.h"
#include "stun_tcp.h"
#include "stun_udp.h"
#include "tcp_relay_connection.h"
#include "tunnel_info.h"

namespace velmor {

enum TunnelCommand : uint32_t {
  PACKET_CMD_DATA = 0,
  PACKET_CMD_ALIVE = 1,
  PACKET_CMD_KEYEXCHANGE = 3,
  PACKET_CMD_ONACCESS = 7,
};

constexpr size_t kKeyExchangeOfferSize = 24;   // P, G, A
constexpr size_t kKeyExchangeAnswerSize = 16;  // B, then eight zero bytes
constexpr uint64_t kRemainingConnectorsDelayMs = 4000;
constexpr uint64_t kInitFinishedDelayMs = 2000;
// Transports waiting for the exchange at one time; more are refused.
constexpr size_t kMaxCandidates = 16;

// The parts both sides share. The virtual functions are each role's own steps.
struct ConnTunnelBase {
  ConnTunnelBase() = default;
  ConnTunnelBase(const ConnTunnelBase&) = delete;
  ConnTunnelBase& operator=(const ConnTunnelBase&) = delete;
  virtual ~ConnTunnelBase();
  // Answering side: the init-finished slot.
  virtual void initFinished() {}
  // The connectors this side may start: its own setting, on the initiating side ANDed with the peer's.
  virtual uint32_t connectionMask() const = 0;
  virtual void startStunTCP() = 0;
  virtual void startRemaining(uint32_t mask) = 0;
  // Taking a candidate: the role's key-exchange handler, then (initiating side) the offer.
  virtual PacketHandler keyExchangeHandler() const = 0;
  virtual void candidateReady(BaseReliableClient* client) = 0;
  // The time-out without a transport.
  virtual void failed() = 0;
  virtual const char* roleName() const = 0;

  uv_loop_t* loop = nullptr;
  TunnelInfo info;
  std::unique_ptr<CSTUNTCPEx, STUNTCPDeleter> stunTCP;
  TimerPtr remainTimer;
  std::unique_ptr<CSTUNUDP, STUNUDPDeleter> stunUDP;
  std::unique_ptr<CTcpRelayConnection, RelayDeleter> relay;
  DirectConnectionPtr direct;
  ReliableClientPtr chosen;
  std::unique_ptr<aescipher> cipher;
  TimerPtr timeout;
  uint64_t timeoutMs = 0;
  bool relayTaken = false;  // the first time-out took the relay; the second one fails
  int sendBufferSize = 0;
  uint8_t key[16] = {};
  P2PParamPtr param;
  std::multimap<uint32_t, ReliableClientPtr> candidates;  // by connection type
};

struct ConnTunnelClient;
struct ConnTunnelServer;
// (user, tunnel, the 772-byte connect result record).
using TunnelClientCB = void (*)(void* user, ConnTunnelClient* tunnel, const uint8_t* record);
using TunnelServerCB = void (*)(void* user, ConnTunnelServer* tunnel);
using InitFinishedCB = void (*)(void* arg, ConnTunnelServer* tunnel);

struct ConnTunnelClient final : ConnTunnelBase {
  ~ConnTunnelClient() override;
  uint32_t connectionMask() const override;
  void startStunTCP() override;
  void startRemaining(uint32_t mask) override;
  PacketHandler keyExchangeHandler() const override;
  void candidateReady(BaseReliableClient* client) override;
  void failed() override;
  const char* roleName() const override { return "client"; }

  CDrmCrypto crypto;
  TunnelClientCB onSuccess = nullptr;
  TunnelClientCB onFailure = nullptr;
  void* user = nullptr;
};

struct ConnTunnelServer final : ConnTunnelBase {
  void initFinished() override;
  uint32_t connectionMask() const override;
  void startStunTCP() override;
  void startRemaining(uint32_t mask) override;
  PacketHandler keyExchangeHandler() const override;
  void candidateReady(BaseReliableClient*) override {}
  void failed() override;
  const char* roleName() const override { return "server"; }

  bool initFinishedFlag = false;
  TimerPtr initTimer;
  TunnelServerCB onSuccess = nullptr;
  TunnelServerCB onFailure = nullptr;
  void* user = nullptr;
  InitFinishedCB onInitFinished = nullptr;
  void* initFinishedArg = nullptr;
};

// Both take the parameters over; none when memory is short.
ConnTunnelClient* alloc_ConnTunnelClient(uv_loop_t* loop, P2PParamPtr param);
ConnTunnelServer* alloc_ConnTunnelServer(uv_loop_t* loop, P2PParamPtr param, InitFinishedCB onInitFinished,
                                         void* arg);
void free_ConnTunnelClient(ConnTunnelClient* tunnel);
void free_ConnTunnelServer(ConnTunnelServer* tunnel);

// Start the sides; a negative time-out counts as 0.
void tryConnect(ConnTunnelClient* tunnel, int32_t timeoutMs, TunnelClientCB onSuccess, TunnelClientCB onFailure,
                void* user);
void tryListen(ConnTunnelServer* tunnel, int32_t timeoutMs, TunnelServerCB onSuccess, TunnelServerCB onFailure,
               void* user);
// Start the direct, UDP hole-punching and relay connectors in `mask`.
void tryRemainConnect(ConnTunnelClient* tunnel, uint32_t mask);
void tryRemainListen(ConnTunnelServer* tunnel, uint32_t mask);

// What connectors call with each client they connect (user: the set-up). 1 when taken; 0 when
// refused, the client then freed.
int onReliableClientReady(void* tunnel, ReliableClientPtr client, uint32_t type);
void emitInitFinsihSignal(ConnTunnelBase* tunnel);
uint16_t GetTargetNIC(const ConnTunnelBase* tunnel);

// The key-exchange packet handlers of the candidates (context: the set-up).
void ClientDealWithCBasePacket(void* tunnel, BaseReliableClient* client, CBasePacket* packet);
void ServerDealWithCBasePacket(void* tunnel, BaseReliableClient* client, CBasePacket* packet);

// The tunnel key: MD5 of the shared value's decimal text. The IV: zero but for five sums of two
// key bytes each.
void MakeTunnelKey(int64_t shared, uint8_t key[16]);
void MakeTunnelIV(const uint8_t key[16], uint8_t iv[16]);
// Keys the set-up's cipher with its key field and the IV made from it.
void InitTunnelAES(ConnTunnelBase* tunnel);

// Shared by the two sides (conn_tunnel_client.cpp, conn_tunnel_server.cpp).
// Creates what both sides own; false when memory is short.
bool InitConnTunnelBase(ConnTunnelBase* tunnel, uv_loop_t* loop, P2PParamPtr param);
// Starts the time-out and the connectors of the side's mask.
void StartConnTunnel(ConnTunnelBase* tunnel, int32_t timeoutMs);
// A key-exchange packet's sender, when it is a candidate and nothing was chosen yet; else none.
BaseReliableClient* PendingCandidate(ConnTunnelBase* tunnel, BaseReliableClient* sender);
// Drops one candidate and frees its client.
void DropCandidate(ConnTunnelBase* tunnel, BaseReliableClient* client);
// Makes `client` the transport and frees every other candidate.
void ChooseCandidate(ConnTunnelBase* tunnel, BaseReliableClient* client);
// Keys the cipher from the agreed value.
void SetSharedValue(ConnTunnelBase* tunnel, int64_t shared);

}  // namespace velmor
