// UDP hole punching (connector type 4). Owns one socket per local address until the ping takes
// one out; the stream built on the punched socket owns it from then on and closes it when it is
// freed. Runs on the tunnel's loop thread.
#include "stun_udp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kcp_client.h"
#include "kit_util.h"
#include "lwtcp_client.h"
#include "instance_param.h"
#include "p2p_param.h"
#include "write_log.h"

namespace velmor {
namespace {

void copy_text(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

void on_detect_timeout(void* context) {
  auto* c = static_cast<CSTUNUDP*>(context);
  const auto records = static_cast<int32_t>(c->peers.size());
  if (c->resultCount > 0 && c->resultCount < records) {
    c->resultCount = records;
    continueAfterNATDetect(c, "", 0, -1, -1);
  }
}

// Runs once: a second run would set the shunt client up anew in the middle of its pairing. The
// unfinished records stop querying, as they are no longer waited for.
void complete_detection(CSTUNUDP* c) {
  c->detected = true;
  if (c->detectTimer) timer_stop(c->detectTimer.get());
  for (auto& p : c->peers) {
    if (p->detect) StopUDPDetectQueries(p->detect.get());
    if (p->publicPort == 0 || p->publicIP[0] == '\0') {
      WriteLog(6, "[CSTUNUDP][continueAfterNATDetect] unfinished peer local ip:%s:%d", p->localIP, p->localPort);
      p->natType = -1;
    }
  }
  if (!c->shunt) return;
  InitUDPShuntClient(c->shunt.get(), c, c->shuntServer, c->ownId, c->connecting, c->loop);
  SendShuntInfoToServer(c->shunt.get());
}

void XInit(CSTUNUDP* c, const std::string& server1, const std::string& server2, const std::string& shuntIP,
           const std::string& ownId) {
  c->server1 = server1;
  c->server2 = server2;
  c->shuntServer = shuntIP;
  c->ownId = ownId;
  const auto locals = GetInstanceLocalIPList(c->localIPs);
  c->peers.clear();
  try {
    c->peers.reserve(locals.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t i = 0; i < locals.size(); ++i) {
    std::unique_ptr<UDPPeerUtil> p(new (std::nothrow) UDPPeerUtil);
    if (!p) break;
    const uint16_t port = GetRandomPort(8192, 65535);
    copy_text(p->localIP, locals[i]);
    p->localPort = port;
    auto local = alloc_InetAddressByIPPort(locals[i].c_str(), port);
    p->socket = local ? alloc_CUDPClient(c->loop, local.get()) : nullptr;
    p->detect.reset(alloc_CUDPNATDetectClient(static_cast<int32_t>(i)));
    if (!p->socket || !p->detect) break;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%d%d", static_cast<int>(i), 0);
    InitUDPDetectClient(p->detect.get(), c, server1, server2, ownId + suffix, p->socket);
    c->peers.push_back(std::move(p));
  }
  if (!c->detectTimer) {
    c->detectTimer.reset(alloc_timer(c->loop));
    if (c->detectTimer) setTimerCB(c->detectTimer.get(), on_detect_timeout, c);
  }
  c->resultCount = 0;
  c->detected = false;
  for (auto& p : c->peers) SendBasicDetectNetwork(p->detect.get());
  if (c->detectTimer) timer_start(c->detectTimer.get(), kUDPDetectTimeoutMs, 0);
}

// Stops reading and offers the stream to the set-up.
void hand_over(CSTUNUDP* c) {
  if (!c->reliable) return;
  DisableReliableClientReading(c->reliable.get());
  if (c->callback) c->callback(c->user, getSTUNReliableClient(c), kConnStunUDP);
  else c->reliable.reset();
}

void on_lwip_connected(void* context, LWTCPClient*) { hand_over(static_cast<CSTUNUDP*>(context)); }
void on_lwip_accepted(void* context, LWTCPClient*, tcp_err_t err) {
  if (err == TCP_OK) hand_over(static_cast<CSTUNUDP*>(context));
}

}  // namespace

UDPPeerUtil::~UDPPeerUtil() {
  detect.reset();
  free_CUDPClient(socket);
}

CSTUNUDP* alloc_CSTUNUDP(uv_loop_t* loop, uint32_t protocol, const std::optional<std::vector<std::string>>& localIPs) {
  std::unique_ptr<CSTUNUDP> c(new (std::nothrow) CSTUNUDP);
  if (!c) return nullptr;
  c->loop = loop;
  c->protocol = static_cast<int32_t>(protocol);
  c->localIPs = localIPs;
  c->shunt.reset(alloc_CUDPShuntClient());
  if (!c->shunt) return nullptr;
  return c.release();
}

void free_CSTUNUDP(CSTUNUDP* c) {
  if (!c) return;
  c->detectTimer.reset();
  c->reliable.reset();
  c->shunt.reset();
  c->peers.clear();
  delete c;
}

void SUDPXListen(CSTUNUDP* c, const std::string& stunIP1, const std::string& stunIP2, const std::string& shuntIP,
                 const std::string& ownId, void* user, ReliableClientReadyCB callback) {
  c->connecting = 0;
  c->user = user;
  c->callback = callback;
  XInit(c, stunIP1, stunIP2, shuntIP, ownId);
}

void SUDPXConnect(CSTUNUDP* c, const std::string& stunIP1, const std::string& stunIP2, const std::string& shuntIP,
                  const std::string& ownId, const std::string& peerId, void* user, ReliableClientReadyCB callback) {
  c->peerId = peerId;
  c->connecting = 1;
  if (c->shunt) setXConnectPeerString(c->shunt.get(), peerId);
  c->user = user;
  c->callback = callback;
  XInit(c, stunIP1, stunIP2, shuntIP, ownId);
}

void continueAfterNATDetect(CSTUNUDP* c, const std::string& publicIP, uint16_t publicPort, int32_t natType,
                            int32_t index) {
  if (c->peers.empty()) return;
  const auto records = static_cast<int32_t>(c->peers.size());
  bool counts = true;
  if (index >= 0 && index < records) {
    UDPPeerUtil* p = c->peers[static_cast<size_t>(index)].get();
    // Servers answer each copy of a request: a record counts once, or its repeats would complete
    // the detection before the other records answered.
    counts = !p->reported;
    p->reported = true;
    p->publicPort = publicPort;
    p->natType = natType;
    copy_text(p->publicIP, publicIP);
    WriteLog(6, "[CSTUNUDP][continueAfterNATDetect] idx:%d, public ip:%s:%d", index, p->publicIP, publicPort);
  }
  if (!counts || c->detected) return;
  c->resultCount += 1;
  if (c->resultCount < records) return;
  complete_detection(c);
}

UDPPeerUtil* findFirstValidPeer(CSTUNUDP* c) {
  for (auto& p : c->peers)
    if (p->publicIP[0] != '\0' && p->natType != -1) return p.get();
  return nullptr;
}

void fillShuntInfo(CSTUNUDP* c, ShuntInfo& r) {
  std::string types = ShuntText(r, shunt::kTypes, shunt::kTypesWidth);
  std::string addrs = ShuntText(r, shunt::kAddrs, shunt::kAddrsWidth);
  int32_t count = ShuntField(r, shunt::kCount);
  for (auto& p : c->peers) {
    if (p->publicIP[0] == '\0' || p->publicPort == 0) continue;
    types += std::to_string(p->natType) + ":";
    addrs += std::string(p->publicIP) + ":" + std::to_string(p->publicPort) + ";";
    count += 1;
  }
  SetShuntText(r, shunt::kTypes, shunt::kTypesWidth, types);
  SetShuntText(r, shunt::kAddrs, shunt::kAddrsWidth, addrs);
  SetShuntField(r, shunt::kCount, count);
}

void setPeerCallback(CSTUNUDP* c, UDPPreReceiveCB preReceive, UDPReceiveCB receive) {
  for (auto& p : c->peers) {
    if (!p->socket) continue;
    setUDPPreReceiveCB(p->socket, preReceive, c->shunt.get());
    setUDPReceiveCB(p->socket, receive, c->shunt.get());
  }
}

void releaseUDPOwnership(CSTUNUDP* c, CUDPClient* socket) {
  for (auto& p : c->peers) {
    if (p->socket != socket) continue;
    // The detect client lets go of it too: the socket may be freed by its next owner.
    if (socket->receiveContext == p->detect.get()) setUDPReceiveCB(socket, nullptr, nullptr);
    if (p->detect) p->detect->socket = nullptr;
    p->socket = nullptr;
  }
}

CUDPClient* GetPeerSocket(CSTUNUDP* c, size_t index) {
  return index < c->peers.size() ? c->peers[index]->socket : nullptr;
}

void adjustUDPTTL(CSTUNUDP* c, const InetAddress* target, bool opening, const void* data, size_t length) {
  CUDPShuntClient* s = c->shunt.get();
  if (!s) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  try {
    // The records' sockets, then the taken one: a socket that some datagram took out goes on
    // pinging, or two sides whose openings both arrived (a LAN, a short path) would never probe.
    for (size_t i = 0; i <= c->peers.size(); ++i) {
      if (i < c->peers.size() ? !c->peers[i]->socket : !s->takenSocket) continue;
      auto send = [&](int ttl) {
        PingStep step;
        step.record = i < c->peers.size() ? i : kTakenSocketStep;
        step.ttl = ttl;
        step.target = clone_InetAddress(target);
        step.data.assign(bytes, bytes + length);
        s->pace.push_back(std::move(step));
      };
      auto pause = [&](uint64_t ms) {
        PingStep step;
        step.pauseMs = ms;
        s->pace.push_back(std::move(step));
      };
      if (opening) {
        for (int ttl : kOpeningTTLs) {
          send(ttl);
          pause(kOpeningPauseMs);
        }
      } else {
        pause(kProbePauseMs);
        send(kProbeTTL);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  RunPingSends(s);
}

void continueAfterPingPeer(CSTUNUDP* c, const InetAddress* source, CUDPClient* socket) {
  WriteLog(3, "[UDP] PingPeer success");
  if (c->protocol != static_cast<int32_t>(kUDPProtocolQtcp)) {
    continueAfterPingPeer_lwip(c, source, socket);
    return;
  }
  setUDPPreReceiveCB(socket, nullptr, nullptr);
  c->reliable.reset();
  KCPClient* kcp = alloc_KCPClient(c->loop, socket, source);
  if (!kcp) {
    free_CUDPClient(socket);
    return;
  }
  kcp->ownedUdp.reset(socket);
  c->reliable.reset(kcp);
  hand_over(c);
}

void continueAfterPingPeer_lwip(CSTUNUDP* c, const InetAddress* source, CUDPClient* socket) {
  setUDPPreReceiveCB(socket, nullptr, nullptr);
  c->reliable.reset();
  LWTCPClient* lw = alloc_LWTCPClient(c->loop, socket, source);
  if (!lw) {
    free_CUDPClient(socket);
    return;
  }
  lw->ownedUdp.reset(socket);
  c->reliable.reset(lw);
  if (c->connecting) {
    LWTCPClient_setOnConnectCB(lw, on_lwip_connected, c);
    LWTCPClient_Connect(lw, source);
  } else {
    LWTCPClient_Listen(lw);
    LWTCPClient_setAcceptCallback(lw, on_lwip_accepted, c);
  }
}

ReliableClientPtr getSTUNReliableClient(CSTUNUDP* c) { return std::move(c->reliable); }

}  // namespace velmor
