// Port forwarding over one tunnel: mapped local ports listened on 127.0.0.1, the forwarded TCP
// connections of both directions (CReqInfo on the side that accepted the local connection,
// uCReqInfo on the side that connects to the service), their numbered frames, the queue while a
// service connection is being made, the three-step close and fair-share flow control. Everything
// runs on the instance's loop thread; nothing is locked except the process-wide settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <uv.h>

#include "conn_tunnel.h"
#include "tcp_client.h"

namespace velmor {

enum ProxyResult : int32_t {
  kProxyOK = 0,
  kProxyPortUsed = 2006,
  kProxyPortNotMapped = 2007,
  kProxyPortNotListened = 2008,
};

// Close codes carried in the sequence field of a frame without payload.
enum ReqCloseCode : int32_t {
  REQ_CLOSE_REQUEST = -4,
  REQ_CLOSE_ACK = -2,
  REQ_CLOSE_DONE = -3,
};

enum ReqState : uint32_t {
  kReqOpen = 0,
  kReqClosing = 1,
  kReqConnecting = 2,
};

constexpr size_t kOnAccessSize = 8;
// While connecting, a frame numbered this high or more gives the connection up.
constexpr int32_t kConnectingFrameLimit = 101;

// Ports the side connecting to 127.0.0.1 opens for its peer; the board's HTTP API and 9001.
constexpr uint16_t kDefaultHttpApiPort = 80;
constexpr uint16_t kDefaultStreamPort = 9001;
void SetProxyAllowedPorts(const std::vector<uint16_t>& ports);
std::vector<uint16_t> GetProxyAllowedPorts();
bool IsProxyPortAllowed(uint16_t port);
// Bytes one end queues while its service connection is made; past it the end gives up (-4). A
// fast local sender fills a few MB of frames before the loop sees a loopback connect complete (libuv
// reads up to 2 MB from the tunnel per wake-up).
constexpr size_t kDefaultProxyQueueLimit = 4 * 1024 * 1024;
void SetProxyQueueLimit(size_t bytes);
size_t GetProxyQueueLimit();
// Tunnels made while the gate is on start gated: their peer may open only `openPort` (the
// agent's request service, where it proves its owner); a connection to another allowed port is
// held unconnected, its frames queued up to the queue limit, until ReleaseProxyGate.
void SetProxyGate(bool on, uint16_t openPort);
// Back to the defaults (tests).
void ResetProxySettings();

struct CP2PProxy;

// One end of a forwarded connection; CReqInfo and uCReqInfo share the record.
struct CReqInfo {
  CReqInfo() = default;
  CReqInfo(const CReqInfo&) = delete;
  CReqInfo& operator=(const CReqInfo&) = delete;
  ~CReqInfo();

  // The local connection. Empty only for a refused service port: such an end only runs the close
  // handshake it started.
  TCPClientPtr m_pClient;
  CP2PProxy* proxy = nullptr;
  std::vector<std::vector<uint8_t>> queuedPayloads;
  std::vector<int32_t> queuedCodes;
  size_t queuedBytes = 0;
  uint32_t state = kReqOpen;
  uint32_t nextSequence = 0;
  uint32_t requestId = 0;
  uint16_t direction = DIRECTION_FROM_LISTENER;
  uint16_t ownPort = 0;
  uint16_t peerPort = 0;
  int32_t sentCounter = 0;
  bool up = false;  // the local connection is established (always for an accepted one)
  bool held = false;  // a gated tunnel's end: not connecting until the gate opens
};
using uCReqInfo = CReqInfo;

struct ReqInfoDeleter {
  void operator()(CReqInfo* r) const;
};
using ReqInfoPtr = std::unique_ptr<CReqInfo, ReqInfoDeleter>;

CReqInfo* alloc_CReqInfo(uint32_t reqId, CTCPClient* accepted, uint16_t direction, uint16_t ownPort,
                         uint16_t peerPort, CP2PProxy* proxy);
// Starts connecting at once. With `connectFailed` the connection could not even be started (no
// socket, or the connect refused at once); the end is made all the same and the caller closes it.
uCReqInfo* alloc_uCReqInfo(uint32_t reqId, uv_loop_t* loop, const InetAddress* service, uint16_t direction,
                           uint16_t ownPort, uint16_t peerPort, CP2PProxy* proxy, bool* connectFailed);
// A service-side end of a gated tunnel: in the connecting state, with no connection yet.
uCReqInfo* alloc_held_uCReqInfo(uint32_t reqId, uint16_t direction, uint16_t ownPort, uint16_t peerPort,
                                CP2PProxy* proxy);
// Starts a held end's connection; false when it cannot even start (the caller gives it up).
bool ConnectHeldReq(uCReqInfo* req, uv_loop_t* loop, const InetAddress* service);
void free_CReqInfo(CReqInfo* req);
void free_uCReqInfo(uCReqInfo* req);
// One frame from the tunnel: a sequence number with its payload, or a close code.
void DealWithDataInfo(CReqInfo* req, int32_t value, const uint8_t* payload, size_t length);
void EnableReqReading(CReqInfo* req);
void DisableReqReading(CReqInfo* req);
int32_t getSendtoTunnelDataLen(const CReqInfo* req);
uint32_t getReqID(const CReqInfo* req);
uint16_t getInterPort(const CReqInfo* req);
// Sends -4 and turns to closing (a refused port, a failed service connection, a full queue).
void GiveUpReq(CReqInfo* req);

struct CP2PProxy {
  CP2PProxy() = default;
  CP2PProxy(const CP2PProxy&) = delete;
  CP2PProxy& operator=(const CP2PProxy&) = delete;
  ~CP2PProxy();

  uv_loop_t* loop = nullptr;
  std::vector<ReqInfoPtr> serviceSide;
  std::map<uint16_t, uint16_t> mappings;  // local port -> service port
  std::vector<ReqInfoPtr> listenerSide;
  std::vector<ListenerPtr> listeners;
  uint32_t nextRequestId = 0;
  ConnTunnelPtr tunnel;
  bool gated = false;     // set at creation from the gate setting; cleared by ReleaseProxyGate
  uint16_t openPort = 0;  // the port a gated tunnel may open
};

// Takes the tunnel over; `disconnect` hears the tunnel's transport going down.
CP2PProxy* alloc_CP2PProxy(uv_loop_t* loop, ConnTunnel* tunnel, DisconnectCB disconnect, void* arg);
void free_CP2PProxy(CP2PProxy* proxy);
// Loop thread: opens the gate and connects the held ends.
void ReleaseProxyGate(CP2PProxy* proxy);
void CreateProxyPortMapping(int32_t* result, CP2PProxy* proxy, uint16_t localPort, uint16_t servicePort);
void DeleteProxyPortMapping(int32_t* result, CP2PProxy* proxy, uint16_t localPort);
void SendByTunnel(CP2PProxy* proxy, const CPacketDataHeader& header, const uint8_t* payload, size_t length);
void RemoveRegInfo(CP2PProxy* proxy, CReqInfo* req);
void DisableRegReading(void* proxy);
void EnablleRegReading(void* proxy);
void OnListenerAccess(void* proxy, CTCPClient* accepted, uint16_t localPort);
void OnRemoteListenerAccess(void* proxy, CBasePacket* packet);
void DealRcvPacketCMD(void* proxy, const CPacketDataHeader* header, const uint8_t* payload, size_t length);
const TunnelInfo* GetP2PTunnelInfomation(const CP2PProxy* proxy);
const TunnelInfo* GetP2PTunnelInfomationByPort(const CP2PProxy* proxy, uint16_t port);
BaseReliableClient* getP2PTunnelClient(const CP2PProxy* proxy);
ConnTunnel* getTunnel(const CP2PProxy* proxy);

struct ProxyDeleter {
  void operator()(CP2PProxy* p) const { free_CP2PProxy(p); }
};
using ProxyPtr = std::unique_ptr<CP2PProxy, ProxyDeleter>;

}  // namespace velmor
