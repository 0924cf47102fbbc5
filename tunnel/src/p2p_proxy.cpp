// The port-forwarding proxy of one tunnel: mappings and their listeners, the look-up of forwarded
// connections by request id and direction, the allow-list of service ports, and flow control.
#include "p2p_proxy.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "write_log.h"

namespace velmor {
namespace {

std::mutex settings_mutex;
std::vector<uint16_t> allowed_ports{kDefaultHttpApiPort, kDefaultStreamPort};  // guarded by settings_mutex
size_t queue_limit = kDefaultProxyQueueLimit;                                   // likewise
bool gate_on = false;                                                           // likewise
uint16_t gate_open_port = kDefaultStreamPort;                                   // likewise

CReqInfo* find(const std::vector<ReqInfoPtr>& list, uint32_t id) {
  for (const auto& r : list)
    if (r->requestId == id) return r.get();
  return nullptr;
}

bool remove_from(std::vector<ReqInfoPtr>& list, const CReqInfo* req) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == req) {
      list.erase(it);
      return true;
    }
  return false;
}

// A service-side end for a connection the other side accepted. A port not on the allow-list, or a
// connection that cannot be started, is answered with -4 at once; the end stays for the handshake.
void open_service(CP2PProxy* p, uint32_t id, uint16_t servicePort, uint16_t peerPort) {
  if (!IsProxyPortAllowed(servicePort)) {
    WriteLog(0, "[CP2PProxy] service port %d is not allowed; request %u refused", servicePort, id);
    ReqInfoPtr r(new (std::nothrow) uCReqInfo);
    if (!r) return;
    r->proxy = p;
    r->requestId = id;
    r->direction = DIRECTION_FROM_SERVICE;
    r->ownPort = servicePort;
    r->peerPort = peerPort;
    GiveUpReq(r.get());
    p->serviceSide.push_back(std::move(r));
    return;
  }
  if (p->gated && servicePort != p->openPort) {
    WriteLog(2, "[CP2PProxy] request %u to port %d held until the tunnel's owner is proved", id, servicePort);
    ReqInfoPtr r(alloc_held_uCReqInfo(id, DIRECTION_FROM_SERVICE, servicePort, peerPort, p));
    if (r) p->serviceSide.push_back(std::move(r));
    return;
  }
  auto address = alloc_InetAddressByIPPort("127.0.0.1", servicePort);
  if (!address) return;
  bool failed = false;
  ReqInfoPtr r(alloc_uCReqInfo(id, p->loop, address.get(), DIRECTION_FROM_SERVICE, servicePort, peerPort, p, &failed));
  if (!r) return;
  CReqInfo* end = r.get();
  p->serviceSide.push_back(std::move(r));
  if (failed) {
    WriteLog(0, "[CP2PProxy] cannot open 127.0.0.1:%d for request %u", servicePort, id);
    GiveUpReq(end);
  }
}

}  // namespace

void SetProxyAllowedPorts(const std::vector<uint16_t>& ports) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  allowed_ports = ports;
}

std::vector<uint16_t> GetProxyAllowedPorts() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return allowed_ports;
}

bool IsProxyPortAllowed(uint16_t port) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return port != 0 && std::find(allowed_ports.begin(), allowed_ports.end(), port) != allowed_ports.end();
}

void SetProxyQueueLimit(size_t bytes) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  queue_limit = bytes;
}

size_t GetProxyQueueLimit() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return queue_limit;
}

void SetProxyGate(bool on, uint16_t openPort) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  gate_on = on;
  gate_open_port = openPort;
}

void ResetProxySettings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  gate_on = false;
  gate_open_port = kDefaultStreamPort;
  allowed_ports = {kDefaultHttpApiPort, kDefaultStreamPort};
  queue_limit = kDefaultProxyQueueLimit;
}

CP2PProxy::~CP2PProxy() {
  mappings.clear();
  serviceSide.clear();
  listenerSide.clear();
  listeners.clear();
  tunnel.reset();
}

CP2PProxy* alloc_CP2PProxy(uv_loop_t* loop, ConnTunnel* tunnel, DisconnectCB disconnect, void* arg) {
  if (!tunnel) return nullptr;
  auto* p = new (std::nothrow) CP2PProxy;
  if (!p) {
    free_ConnTunnel(tunnel);
    return nullptr;
  }
  p->loop = loop;
  p->tunnel.reset(tunnel);
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    p->gated = gate_on;
    p->openPort = gate_open_port;
  }
  p->serviceSide.reserve(10);
  p->listenerSide.reserve(10);
  p->listeners.reserve(10);
  setConnDisconnectCB(tunnel, disconnect, arg);
  setDealWithPacketDataCB(tunnel, DealRcvPacketCMD, p);
  setListenAccessCB(tunnel, OnRemoteListenerAccess, p);
  setHWCB(tunnel, DisableRegReading, p);
  setLWCB(tunnel, EnablleRegReading, p);
  return p;
}

void free_CP2PProxy(CP2PProxy* proxy) { delete proxy; }

void ReleaseProxyGate(CP2PProxy* p) {
  if (!p || !p->gated) return;
  p->gated = false;
  for (const auto& r : p->serviceSide) {
    if (!r->held) continue;
    auto address = alloc_InetAddressByIPPort("127.0.0.1", r->ownPort);
    if (!address || !ConnectHeldReq(r.get(), p->loop, address.get())) {
      WriteLog(0, "[CP2PProxy] cannot open 127.0.0.1:%d for request %u", r->ownPort, r->requestId);
      GiveUpReq(r.get());
    }
  }
}

void CreateProxyPortMapping(int32_t* result, CP2PProxy* p, uint16_t localPort, uint16_t servicePort) {
  if (p->mappings.count(localPort)) {
    *result = kProxyPortUsed;
    return;
  }
  ListenerPtr l(alloc_CTCPListener());
  auto at = alloc_InetAddressByIPPort("127.0.0.1", localPort);
  if (!l || !at || !InitListenerUV(l.get(), p->loop, at.get())) {
    *result = kProxyPortUsed;
    return;
  }
  setAcceptCallback(l.get(), OnListenerAccess, p);
  p->listeners.push_back(std::move(l));
  p->mappings[localPort] = servicePort;
  *result = kProxyOK;
}

void DeleteProxyPortMapping(int32_t* result, CP2PProxy* p, uint16_t localPort) {
  auto m = p->mappings.find(localPort);
  if (m == p->mappings.end()) {
    *result = kProxyPortNotMapped;
    return;
  }
  p->mappings.erase(m);
  for (auto it = p->listeners.begin(); it != p->listeners.end(); ++it)
    if (GetListenedPort(it->get()) == localPort) {
      p->listeners.erase(it);
      *result = kProxyOK;
      return;
    }
  *result = kProxyPortNotListened;
}

void SendByTunnel(CP2PProxy* p, const CPacketDataHeader& header, const uint8_t* payload, size_t length) {
  SendRawDataByTunnel(p->tunnel.get(), header, payload, length);
}

void RemoveRegInfo(CP2PProxy* p, CReqInfo* req) {
  if (!remove_from(p->serviceSide, req)) remove_from(p->listenerSide, req);
}

void DisableRegReading(void* proxy) {
  auto* p = static_cast<CP2PProxy*>(proxy);
  const size_t n = p->serviceSide.size() + p->listenerSide.size();
  if (n == 0) return;
  const uint32_t share = static_cast<uint32_t>(getActiveSendBufferSize(p->tunnel.get())) / static_cast<uint32_t>(n);
  for (auto* list : {&p->serviceSide, &p->listenerSide})
    for (const auto& r : *list)
      if (getSendtoTunnelDataLen(r.get()) > 0 && static_cast<uint32_t>(getSendtoTunnelDataLen(r.get())) > share)
        DisableReqReading(r.get());
}

void EnablleRegReading(void* proxy) {
  auto* p = static_cast<CP2PProxy*>(proxy);
  for (auto* list : {&p->serviceSide, &p->listenerSide})
    for (const auto& r : *list) EnableReqReading(r.get());
}

void OnListenerAccess(void* proxy, CTCPClient* accepted, uint16_t localPort) {
  auto* p = static_cast<CP2PProxy*>(proxy);
  auto m = p->mappings.find(localPort);
  if (m == p->mappings.end()) {
    WriteLog(0, "[CP2PProxy][OnListenerAccess] err: Listened Port %d does not exist in mapping list.", localPort);
    free_CTCPClient(accepted);
    return;
  }
  const uint32_t id = p->nextRequestId++;
  ReqInfoPtr r(alloc_CReqInfo(id, accepted, DIRECTION_FROM_LISTENER, localPort, m->second, p));
  if (!r) {
    free_CTCPClient(accepted);
    return;
  }
  p->listenerSide.push_back(std::move(r));
  uint8_t access[kOnAccessSize];
  store_le16(access, localPort);
  store_le16(access + 2, m->second);
  store_le32(access + 4, id);
  SendPacketByTunnel(p->tunnel.get(), PACKET_CMD_ONACCESS, sizeof access, access);
}

void OnRemoteListenerAccess(void* proxy, CBasePacket* packet) {
  auto* p = static_cast<CP2PProxy*>(proxy);
  if (GetPktLength(packet) != kOnAccessSize) {
    WriteLog(0, "[CP2PProxy][OnRemoteListenerAccess] access notice of %u bytes dropped", GetPktLength(packet));
    return;
  }
  const uint8_t* d = GetPktData(packet);
  const uint16_t localPort = load_le16(d), remotePort = load_le16(d + 2);
  const uint32_t id = load_le32(d + 4);
  if (find(p->serviceSide, id)) {
    WriteLog(2, "[CP2PProxy][OnRemoteListenerAccess] CReqInfo exists already.");
    return;
  }
  open_service(p, id, remotePort, localPort);
}

void DealRcvPacketCMD(void* proxy, const CPacketDataHeader* h, const uint8_t* payload, size_t length) {
  auto* p = static_cast<CP2PProxy*>(proxy);
  if (h->direction == DIRECTION_FROM_LISTENER) {
    CReqInfo* r = find(p->serviceSide, h->requestId);
    if (!r) {
      WriteLog(2, "[CP2PProxy][DealRcvPacketCMD] CReqInfo does not exit.");
      // Only a connection's first frame may open one: a close code or a later frame belongs to a
      // connection that is gone.
      if (h->sequence != 0) {
        WriteLog(1, "[CP2PProxy][DealRcvPacketCMD] frame %d of unknown request %u dropped", h->sequence,
                 h->requestId);
        return;
      }
      open_service(p, h->requestId, h->toPort, h->fromPort);
      r = find(p->serviceSide, h->requestId);
      if (!r) return;
    }
    DealWithDataInfo(r, h->sequence, payload, length);
    return;
  }
  if (h->direction == DIRECTION_FROM_SERVICE) {
    auto m = p->mappings.find(h->toPort);
    if (m == p->mappings.end()) {
      WriteLog(0, "[CP2PProxy][DealRcvPacketCMD] client port %d not in mapping list", h->toPort);
      return;
    }
    if (h->fromPort != m->second) {
      WriteLog(0,
               "[CP2PProxy][DealRcvPacketCMD] package port mapping does not match. type:FROMSERVICE, FromPort:%d, "
               "ToPort:%d, service port:%d, client port:%d",
               h->fromPort, h->toPort, m->second, m->first);
      return;
    }
    CReqInfo* r = find(p->listenerSide, h->requestId);
    if (r) DealWithDataInfo(r, h->sequence, payload, length);
    return;
  }
  WriteLog(0, "[CP2PProxy][DealRcvPacketCMD] Packet type is irregular: %d", h->direction);
}

const TunnelInfo* GetP2PTunnelInfomation(const CP2PProxy* p) { return GetConnTunnelInfomation(p->tunnel.get()); }

const TunnelInfo* GetP2PTunnelInfomationByPort(const CP2PProxy* p, uint16_t port) {
  if (!p || port == 0) return nullptr;
  for (const auto& r : p->serviceSide)
    if (getInterPort(r.get()) == port) return GetP2PTunnelInfomation(p);
  return nullptr;
}

BaseReliableClient* getP2PTunnelClient(const CP2PProxy* p) { return getTunnelClient(p->tunnel.get()); }
ConnTunnel* getTunnel(const CP2PProxy* p) { return p->tunnel.get(); }

}  // namespace velmor
