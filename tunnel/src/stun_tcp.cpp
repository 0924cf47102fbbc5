// TCP hole punching: the detections, the shunt registration and the punch attempts.
#include "stun_tcp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <new>

#include "base_packet.h"
#include "conn_tunnel_setup.h"
#include "kit_util.h"
#include "write_log.h"

namespace velmor {
namespace {

// The tunnel set-up as owner.
const STUNTCPOwnerOps kSetupOps = {
    [](void* owner, ReliableClientPtr client, uint32_t type) {
      return onReliableClientReady(owner, std::move(client), type);
    },
    [](void* owner) { emitInitFinsihSignal(static_cast<ConnTunnelBase*>(owner)); },
    [](void* owner) { return GetTargetNIC(static_cast<ConnTunnelBase*>(owner)); },
    [](void* owner) { return GetInstanceLocalIPList(static_cast<ConnTunnelBase*>(owner)->param->LocalIPs); },
};

template <size_t N>
void put(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

template <size_t N>
std::string text_of(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

void send_info_to_shunt(CSTUNTCPEx* c) {
  WriteLog(3, "[CSTUNTCPEx][XInit] SendInfoToShunt, bShunt:%d", c->bShunt);
  c->bShunt = 1;
  if (!c->shunt) return;
  InitShuntClient(c->shunt.get(), c->shuntServer, c->ownId, c->peerId);
  RegTCPShuntServer(c->shunt.get());
  if (c->ops.initFinished) c->ops.initFinished(c->owner);
}

void on_info_timer(void* context) {
  auto* c = static_cast<CSTUNTCPEx*>(context);
  if (!c->bShunt) send_info_to_shunt(c);
}

void x_init(CSTUNTCPEx* c, const std::string& stunIP1, const std::string& stunIP2, const std::string& shuntIP,
            const std::string& ownId, const std::string& peerId) {
  c->ownId = ownId;
  c->shuntServer = shuntIP;
  c->peerId = peerId;
  const auto locals = c->ops.localIPs ? c->ops.localIPs(c->owner) : std::vector<std::string>();
  if (locals.empty()) return;
  uint16_t nics = c->ops.targetNIC ? c->ops.targetNIC(c->owner) : 1;
  if (nics == 0) nics = 1;
  if (nics > kMaxTargetNIC) {
    WriteLog(1, "[CSTUNTCPEx] the peer lists %u NICs; the first %u are used", nics, kMaxTargetNIC);
    nics = kMaxTargetNIC;
  }
  c->nTargetNIC = nics;
  c->resultCount = 0;
  c->bShunt = 0;
  c->detectClients.reserve(10);
  c->peers.reserve(10);
  for (size_t i = 0; i < locals.size(); ++i)
    for (uint16_t j = 0; j < nics; ++j) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "_%zu%u", i, j);
      const std::string name = ownId + suffix;
      NATDetectPtr client(alloc_CTCPNATDetectClient(c->loop));
      if (!client) continue;
      TCPPeerUtil peer;
      put(peer.localIP, locals[i]);
      put(peer.name, name);
      c->peers.push_back(peer);
      c->detectClients.push_back(std::move(client));
      InitTCPDetectClient(c->detectClients.back().get(), c, stunIP1, stunIP2, name, locals[i]);
    }
  c->infoTimer.reset(alloc_timer(c->loop));
  if (!c->infoTimer) return;
  setTimerCB(c->infoTimer.get(), on_info_timer, c);
  timer_start(c->infoTimer.get(), kSTUNTCPInfoDelayMs, 0);
}

void on_punch_connected(void* context, CTCPClient* client) {
  auto* c = static_cast<CSTUNTCPEx*>(context);
  auto it = std::find_if(c->attempts.begin(), c->attempts.end(), [client](const TCPClientPtr& a) { return a.get() == client; });
  if (it != c->attempts.end()) {
    it->release();
    c->attempts.erase(it);
  }
  setOnConnectCB(client, nullptr, nullptr);
  if (c->ops.ready) c->ops.ready(c->owner, ReliableClientPtr(client), 2);
}

// A dotted IPv4 address and a decimal port from 1 to 65535, "ip:port".
bool parse_target(const std::string& token, std::string* ip, uint16_t* port) {
  auto parts = StringToken(token, ':');
  if (parts.size() != 2) return false;
  struct in_addr addr;
  if (::inet_pton(AF_INET, parts[0].c_str(), &addr) != 1) return false;
  const std::string& p = parts[1];
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  const unsigned long value = std::strtoul(p.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *ip = parts[0];
  *port = static_cast<uint16_t>(value);
  return true;
}

void send_registration(void* context) {
  auto* s = static_cast<CTCPShuntClient*>(context);
  const std::string text = s->owner ? ComposeRegShuntText(s->owner, s->ownId, s->connecting ? s->peerId : "") : "";
  std::snprintf(s->request, sizeof s->request, "%s", text.c_str());
  WriteLog(2, "[CTCPShuntClient][ComposeRegShuntPacket] strRegReq=%s", s->request);
  SendBasePacket(s->link.get(), CMD_TCP_SHUNT_REG, static_cast<uint32_t>(std::strlen(s->request) + 1), s->request);
}

void on_shunt_connected(void* context, CTCPClient*) {
  auto* s = static_cast<CTCPShuntClient*>(context);
  s->retry.reset(alloc_timer(s->loop));
  if (!s->retry) return;
  setTimerCB(s->retry.get(), send_registration, s);
  timer_start(s->retry.get(), 0, kShuntRegRepeatMs);
}

void on_shunt_closed(void* context, BaseReliableClient*) {
  auto* s = static_cast<CTCPShuntClient*>(context);
  if (s->retry) timer_stop(s->retry.get());
}

void on_shunt_packet(void* context, BaseReliableClient*, CBasePacket* packet) {
  auto* s = static_cast<CTCPShuntClient*>(context);
  switch (GetPktCommandID(packet)) {
    case CMD_TCP_SHUNT_REG_RSP: {
      const char* data = reinterpret_cast<const char*>(GetPktData(packet));
      HandleShuntAnswer(s, data ? std::string(data, strnlen(data, GetPktLength(packet))) : std::string());
      break;
    }
    case CMD_TCP_SHUNT_REG_FAIL_RSP:
      WriteLog(6, "[CTCPShuntClient][<] CMD_TCP_SHUNT_REG_FAIL_RSP");
      break;
    default:
      break;
  }
}

}  // namespace

CSTUNTCPEx* alloc_CSTUNTCPExWithOps(uv_loop_t* loop, void* owner, const STUNTCPOwnerOps& ops) {
  auto* c = new (std::nothrow) CSTUNTCPEx;
  if (!c) return nullptr;
  c->loop = loop;
  c->owner = owner;
  c->ops = ops;
  c->shunt.reset(alloc_CTCPShuntClient(loop, c));
  if (!c->shunt) {
    delete c;
    return nullptr;
  }
  return c;
}

CSTUNTCPEx* alloc_CSTUNTCPEx(uv_loop_t* loop, ConnTunnelBase* owner) {
  return alloc_CSTUNTCPExWithOps(loop, owner, kSetupOps);
}

void free_CSTUNTCPEx(CSTUNTCPEx* c) {
  if (!c) return;
  c->infoTimer.reset();
  c->shunt.reset();
  c->attempts.clear();
  c->detectClients.clear();
  delete c;
}

void STCPXConnect(CSTUNTCPEx* c, const std::string& stunIP1, const std::string& stunIP2, const std::string& shuntIP,
                  const std::string& ownId, const std::string& peerId) {
  x_init(c, stunIP1, stunIP2, shuntIP, ownId, peerId);
}

void STCPXListen(CSTUNTCPEx* c, const std::string& stunIP1, const std::string& stunIP2, const std::string& shuntIP,
                 const std::string& ownId, const std::string& peerId) {
  x_init(c, stunIP1, stunIP2, shuntIP, ownId, peerId);
}

void NotifyNATResult(CSTUNTCPEx* c, int ok, CTCPNATDetectClient* client) {
  // A client counts once: its repeated reports cannot complete the count for the others.
  if (!client->counted) {
    client->counted = true;
    ++c->resultCount;
  }
  WriteLog(6, "NatResultReturn: %d, pDetectClient:%d", c->resultCount, static_cast<int>(c->detectClients.size()));
  if (ok && !c->bShunt) {
    const std::string name = NATRecordName(client->record);
    for (auto& peer : c->peers) {
      if (text_of(peer.name) != name) continue;
      put(peer.publicIP, NATRecordPublicIP(client->record));
      peer.localBindPort = GetLocalBindPort(client);
      peer.publicPort = NATRecordPublicPort(client->record);
      peer.natType = NATRecordType(client->record);
      break;
    }
  }
  if (c->resultCount == static_cast<int32_t>(c->detectClients.size()) && !c->bShunt) send_info_to_shunt(c);
}

void composeShuntPacket(const CSTUNTCPEx* c, std::string* addresses, std::string* types, size_t count) {
  for (size_t i = 0; i < c->peers.size() && i < count; ++i) {
    const TCPPeerUtil& p = c->peers[i];
    if (p.publicIP[0] && p.publicPort != 0) {
      *addresses += text_of(p.publicIP) + ":" + std::to_string(p.publicPort) + ";";
      *types += std::to_string(p.natType) + ":";
    } else {
      *addresses += "0;";
      *types += "-1:";
    }
  }
}

std::string ComposeRegShuntText(const CSTUNTCPEx* c, const std::string& ownId, const std::string& peerId) {
  const std::string head = peerId.empty() ? "0;" + ownId + ";" : "1;" + ownId + ";" + peerId + ";";
  for (size_t n = c->peers.size();; --n) {
    std::string addresses, types;
    composeShuntPacket(c, &addresses, &types, n);
    std::string text = head + std::to_string(n) + ";" + types + ";" + addresses;
    if (text.size() <= kShuntRequestMax) {
      if (n < c->peers.size())
        WriteLog(1, "[CTCPShuntClient] registration of %zu records cut to %zu within %zu characters",
                 c->peers.size(), n, kShuntRequestMax);
      return text;
    }
    if (n == 0) {
      WriteLog(1, "[CTCPShuntClient] ids too long for a registration of %zu characters", kShuntRequestMax);
      return text.substr(0, kShuntRequestMax);
    }
  }
}

size_t getPeerNumbers(const CSTUNTCPEx* c) { return c->peers.size(); }
const TCPPeerUtil* getPeer(const CSTUNTCPEx* c, size_t index) {
  return index < c->peers.size() ? &c->peers[index] : nullptr;
}
uint16_t getTargetNIC(const CSTUNTCPEx* c) { return c->nTargetNIC; }

void trySTUNConnect(CSTUNTCPEx* c, const InetAddress* target, const InetAddress* local) {
  TCPClientPtr client(createNewTCPClient(c->loop, 1));
  if (!client) return;
  WriteLog(6, "client: 0x%08x bind to %s, connect to %s",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(client.get())), printIPAddress(local),
           printIPAddress(target));
  BindUV(client.get(), local);
  setOnConnectCB(client.get(), on_punch_connected, c);
  ConnectUV(client.get(), target);
  c->attempts.push_back(std::move(client));
}

CTCPShuntClient* alloc_CTCPShuntClient(uv_loop_t* loop, CSTUNTCPEx* owner) {
  auto* s = new (std::nothrow) CTCPShuntClient;
  if (!s) return nullptr;
  s->loop = loop;
  s->owner = owner;
  s->link.reset(createNewTCPClient(loop, 1));
  if (!s->link) {
    delete s;
    return nullptr;
  }
  return s;
}

void InitShuntClient(CTCPShuntClient* s, const std::string& shuntServer, const std::string& ownId,
                     const std::string& peerId) {
  s->shuntServer = shuntServer;
  s->ownId = ownId;
  s->peerId = peerId;
  s->connecting = peerId.empty() ? 0 : 1;
}

void RegTCPShuntServer(CTCPShuntClient* s) {
  auto to = alloc_InetAddressByIPPort(s->shuntServer.c_str(), kTCPShuntPort);
  if (!to || !s->link) return;
  setOnConnectCB(s->link.get(), on_shunt_connected, s);
  setPacketHandler(s->link.get(), on_shunt_packet, s);
  setDisconnectCB(s->link.get(), on_shunt_closed, s);
  ConnectUV(s->link.get(), to.get());
}

void free_CTCPShuntClient(CTCPShuntClient* s) {
  if (!s) return;
  s->retry.reset();
  s->link.reset();
  delete s;
}

std::vector<ShuntTarget> ParseShuntTargets(const std::string& payload) {
  std::vector<ShuntTarget> targets;
  const auto tokens = StringToken(payload, ';');
  if (tokens.size() < 4) return targets;
  for (size_t i = 3; i < tokens.size(); ++i) {
    ShuntTarget t;
    if (parse_target(tokens[i], &t.ip, &t.port)) {
      WriteLog(2, "[CTCPShuntClient][PingPeer] target strIPAddr=%s strIP=%s nPort=%d", tokens[i].c_str(), t.ip.c_str(),
               t.port);
    } else {
      WriteLog(2, "[CTCPShuntClient][PingPeer] target null");
      t = ShuntTarget{};
    }
    targets.push_back(t);
  }
  return targets;
}

std::vector<std::pair<size_t, size_t>> PairShuntTargets(const CSTUNTCPEx* c, const std::vector<ShuntTarget>& targets) {
  std::vector<std::pair<size_t, size_t>> pairs;
  if (targets.empty() || c->peers.empty() || c->nTargetNIC == 0) return pairs;
  const size_t T = c->nTargetNIC;
  const size_t L = c->peers.size() / T;
  WriteLog(6, "nTargetNIC: %d, nLocalNIC:%d", static_cast<int>(T), static_cast<int>(L));
  for (size_t i = 0; i < L; ++i)
    for (size_t j = 0; j < T; ++j) {
      const size_t target = i + j * L;
      if (target < targets.size() && targets[target].port != 0) pairs.emplace_back(i * T + j, target);
    }
  return pairs;
}

void HandleShuntAnswer(CTCPShuntClient* s, const std::string& payload) {
  if (s->retry) timer_stop(s->retry.get());
  s->lastAnswer = payload;
  CSTUNTCPEx* c = s->owner;
  const auto targets = ParseShuntTargets(payload);
  if (!c) return;
  for (const auto& [peer, target] : PairShuntTargets(c, targets)) {
    const TCPPeerUtil& p = c->peers[peer];
    auto to = alloc_InetAddressByIPPort(targets[target].ip.c_str(), targets[target].port);
    auto local = alloc_InetAddressByIPPort(p.localIP, p.localBindPort);
    if (to && local) trySTUNConnect(c, to.get(), local.get());
  }
}

}  // namespace velmor
