// The two ends of a forwarded connection: numbered frames out of the local socket, frames from the
// tunnel into it, the queue while a service connection is made, and the three-step close.
#include <new>

#include "p2p_proxy.h"
#include "write_log.h"

namespace velmor {
namespace {

void send_frame(CReqInfo* r, int32_t value, const uint8_t* payload, size_t length) {
  CPacketDataHeader h{r->requestId, value, r->direction, r->ownPort, r->peerPort, 0};
  SendByTunnel(r->proxy, h, payload, length);
}

void clear_queue(CReqInfo* r) {
  r->queuedPayloads.clear();
  r->queuedPayloads.shrink_to_fit();
  r->queuedCodes.clear();
  r->queuedCodes.shrink_to_fit();
  r->queuedBytes = 0;
}

// Step 2 of a frame's delivery. True when the end was released (the caller must not touch it).
bool handle_now(CReqInfo* r, int32_t value, const uint8_t* payload, size_t length) {
  switch (value) {
    case REQ_CLOSE_ACK:
      send_frame(r, REQ_CLOSE_DONE, nullptr, 0);
      r->state = kReqConnecting;
      RemoveRegInfo(r->proxy, r);
      return true;
    case REQ_CLOSE_DONE:
      r->state = kReqConnecting;
      RemoveRegInfo(r->proxy, r);
      return true;
    case REQ_CLOSE_REQUEST:
      send_frame(r, REQ_CLOSE_ACK, nullptr, 0);
      r->state = kReqClosing;
      return false;
    default:
      if (value < 0) {
        WriteLog(1, "[CReqInfo][DealWithDataInfo] unknown close code %d dropped", value);
      } else if (r->m_pClient && r->up && length) {
        SendUVRaw(r->m_pClient.get(), payload, length);
      }
      return false;
  }
}

void on_local_bytes(void* context, BaseReliableClient*, const uint8_t* bytes, size_t count) {
  auto* r = static_cast<CReqInfo*>(context);
  const int32_t seq = static_cast<int32_t>(r->nextSequence++);
  r->sentCounter += static_cast<int32_t>(count);
  send_frame(r, seq, bytes, count);
}

void on_local_closed(void* context, BaseReliableClient*) {
  auto* r = static_cast<CReqInfo*>(context);
  if (r->state != kReqOpen) return;
  send_frame(r, REQ_CLOSE_REQUEST, nullptr, 0);
  r->state = kReqClosing;
}

void on_service_up(void* context, CTCPClient*) {
  auto* r = static_cast<CReqInfo*>(context);
  r->up = true;
  setDisconnectCB(r->m_pClient.get(), on_local_closed, r);
  if (r->state != kReqConnecting) {
    // The end gave up while connecting; it only waits for its close handshake.
    clear_queue(r);
    return;
  }
  r->state = kReqOpen;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<int32_t> codes;
  payloads.swap(r->queuedPayloads);
  codes.swap(r->queuedCodes);
  r->queuedBytes = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const int32_t v = codes[i];
    if (handle_now(r, v, payloads[i].data(), payloads[i].size())) return;
    if (v == REQ_CLOSE_REQUEST || v == REQ_CLOSE_ACK || v == REQ_CLOSE_DONE) return;
  }
}

void on_service_failed(void* context, CTCPClient*) {
  auto* r = static_cast<CReqInfo*>(context);
  WriteLog(0, "[uCReqInfo] cannot connect to 127.0.0.1:%d (request %u)", r->ownPort, r->requestId);
  clear_queue(r);
  if (r->state == kReqConnecting) GiveUpReq(r);
}

}  // namespace

CReqInfo::~CReqInfo() {
  if (m_pClient) {
    setRawReceiveHandler(m_pClient.get(), nullptr, nullptr);
    setDisconnectCB(m_pClient.get(), nullptr, nullptr);
    free_CTCPClientAfterWrites(static_cast<CTCPClient*>(m_pClient.release()));
  }
}

void ReqInfoDeleter::operator()(CReqInfo* r) const { delete r; }

CReqInfo* alloc_CReqInfo(uint32_t reqId, CTCPClient* accepted, uint16_t direction, uint16_t ownPort,
                         uint16_t peerPort, CP2PProxy* proxy) {
  auto* r = new (std::nothrow) CReqInfo;
  if (!r) return nullptr;
  r->m_pClient.reset(accepted);
  r->proxy = proxy;
  r->requestId = reqId;
  r->direction = direction;
  r->ownPort = ownPort;
  r->peerPort = peerPort;
  r->state = kReqOpen;
  r->up = true;
  setRawReceiveHandler(accepted, on_local_bytes, r);
  setDisconnectCB(accepted, on_local_closed, r);
  EnableReliableClientReading(accepted);
  return r;
}

uCReqInfo* alloc_uCReqInfo(uint32_t reqId, uv_loop_t* loop, const InetAddress* service, uint16_t direction,
                           uint16_t ownPort, uint16_t peerPort, CP2PProxy* proxy, bool* connectFailed) {
  *connectFailed = false;
  uCReqInfo* r = alloc_held_uCReqInfo(reqId, direction, ownPort, peerPort, proxy);
  if (!r) return nullptr;
  r->held = false;
  if (!ConnectHeldReq(r, loop, service)) *connectFailed = true;
  return r;
}

uCReqInfo* alloc_held_uCReqInfo(uint32_t reqId, uint16_t direction, uint16_t ownPort, uint16_t peerPort,
                                CP2PProxy* proxy) {
  auto* r = new (std::nothrow) uCReqInfo;
  if (!r) return nullptr;
  r->proxy = proxy;
  r->requestId = reqId;
  r->direction = direction;
  r->ownPort = ownPort;
  r->peerPort = peerPort;
  r->state = kReqConnecting;
  r->held = true;
  return r;
}

bool ConnectHeldReq(uCReqInfo* r, uv_loop_t* loop, const InetAddress* service) {
  r->held = false;
  CTCPClient* c = createNewTCPClient(loop, 0);
  if (!c) return false;
  r->m_pClient.reset(c);
  setOnConnectCB(c, on_service_up, r);
  setOnConnectFailCB(c, on_service_failed, r);
  setRawReceiveHandler(c, on_local_bytes, r);
  return ConnectUV(c, service) == 0;
}

void free_CReqInfo(CReqInfo* req) { delete req; }
void free_uCReqInfo(uCReqInfo* req) { delete req; }

void GiveUpReq(CReqInfo* r) {
  send_frame(r, REQ_CLOSE_REQUEST, nullptr, 0);
  r->state = kReqClosing;
}

void DealWithDataInfo(CReqInfo* r, int32_t value, const uint8_t* payload, size_t length) {
  if (r->state == kReqConnecting) {
    if (r->queuedBytes + length > GetProxyQueueLimit()) {
      WriteLog(0, "[uCReqInfo] request %u queued more than %zu bytes while connecting; closing", r->requestId,
               GetProxyQueueLimit());
      clear_queue(r);
      GiveUpReq(r);
      return;
    }
    r->queuedCodes.push_back(value);
    r->queuedPayloads.emplace_back(payload, payload + length);
    r->queuedBytes += length;
    // A held end waits for its tunnel's owner proof; only the byte cap bounds it.
    if (!r->up && !r->held && value >= kConnectingFrameLimit) GiveUpReq(r);
    return;
  }
  if (!r->up && value >= 0) return;  // gave up while connecting: data has nowhere to go
  handle_now(r, value, payload, length);
}

void EnableReqReading(CReqInfo* r) {
  r->sentCounter = 0;
  if (r->m_pClient && r->up) EnableReliableClientReading(r->m_pClient.get());
}

void DisableReqReading(CReqInfo* r) {
  if (r->m_pClient && r->up) DisableReliableClientReading(r->m_pClient.get());
}

int32_t getSendtoTunnelDataLen(const CReqInfo* r) { return r->sentCounter; }
uint32_t getReqID(const CReqInfo* r) { return r->requestId; }

uint16_t getInterPort(const CReqInfo* r) {
  if (!r || !r->m_pClient) return 0;
  return static_cast<const CTCPClient*>(r->m_pClient.get())->localPort;
}

}  // namespace velmor
