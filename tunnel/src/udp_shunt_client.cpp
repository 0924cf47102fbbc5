// The UDP shunt client and the peer ping of connector type 4. Everything runs on the tunnel's loop
// thread: server datagrams, the 200 ms send timer, the 1000 ms ping timer and the pace timer that
// spaces the ping's sends (50 ms after each opening datagram, 200 ms before each probe).
#include "udp_shunt_client.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <new>

#include "base_packet.h"
#include "control_records.h"
#include "kit_util.h"
#include "stun_udp.h"
#include "write_log.h"

namespace velmor {
namespace {

constexpr PeerString kDefaultProbe = {'V', 'e', 'l', 'm', 'o', 'r', '-', 'U', 'D', 'P', '-',
                                      'p', 'r', 'o', 'b', 'e', '-', '0', '1', '\0'};
constexpr PeerString kDefaultAnswer = {'V', 'e', 'l', 'm', 'o', 'r', '-', 'U', 'D', 'P', '-',
                                       'r', 'e', 'p', 'l', 'y', '-', '0', '1', '\0'};

std::mutex peer_strings_mutex;
PeerString peer_string_a = kDefaultProbe;
PeerString peer_string_b = kDefaultAnswer;

// A dotted IPv4 address and a port from 1 to 65535; anything else is no target.
std::unique_ptr<InetAddress> parse_target(const std::string& ip, const std::string& port) {
  struct in_addr a;
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &a) != 1) return nullptr;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  const unsigned long value = std::stoul(port);
  if (value < 1 || value > 65535) return nullptr;
  return alloc_InetAddressByIPPort(ip.c_str(), static_cast<uint16_t>(value));
}

void compose_reg(CUDPShuntClient* c) {
  using namespace shunt;
  c->regInfo.fill(0);
  SetShuntField(c->regInfo, kCommand, SHUNT_CMD_REGISTER);
  SetShuntText(c->regInfo, kOwnId, kIdWidth, c->ownId);
  SetShuntText(c->regInfo, kPublicIP, kPublicIPWidth, c->ownPublicIP);
  if (c->owner) fillShuntInfo(c->owner, c->regInfo);
}

void compose_dereg(CUDPShuntClient* c) {
  using namespace shunt;
  c->deregInfo.fill(0);
  SetShuntField(c->deregInfo, kCommand, SHUNT_CMD_DEREGISTER);
  SetShuntText(c->deregInfo, kOwnId, kIdWidth, c->ownId);
  SetShuntText(c->deregInfo, kPublicIP, kPublicIPWidth, c->ownPublicIP);
}

void on_send_timer(void* context) {
  auto* c = static_cast<CUDPShuntClient*>(context);
  WriteLog(6, "[CUDPShuntClient][SendShuntInfoToServer]");
  if (c->shuntSocket && c->server) SendUVUDP(c->shuntSocket, c->server.get(), c->regInfo.data(), c->regInfo.size());
  if (c->sendCount++ >= 1) timer_stop(c->sendTimer.get());
}

void on_pace_timer(void* context) {
  auto* c = static_cast<CUDPShuntClient*>(context);
  c->pausing = false;
  RunPingSends(c);
}

bool text_is(const char* bytes, const PeerString& text) { return std::memcmp(bytes, text.data(), text.size()) == 0; }

void succeed(CUDPShuntClient* c, const InetAddress* source) {
  if (c->pingTimer) timer_stop(c->pingTimer.get());
  StopPingSends(c);
  c->state = 5;
  CUDPClient* socket = c->takenSocket;
  c->takenSocket = nullptr;  // the stream built on it owns it from here
  if (c->shuntSocket == socket) c->shuntSocket = nullptr;
  if (c->owner) continueAfterPingPeer(c->owner, source, socket);
  else free_CUDPClient(socket);
}

void notification(CUDPShuntClient* c, const ShuntInfo& r) {
  const std::string ip = ShuntText(r, shunt::kPublicIP, shunt::kPublicIPWidth);
  const std::string addrs = ShuntText(r, shunt::kAddrs, shunt::kAddrsWidth);
  if (addrs.compare(0, ip.size(), ip) == 0) return;
  if (c->sendTimer) timer_stop(c->sendTimer.get());
  ParsePeerAddrs(c, r);
  UDPShuntC_PingPeer(c);
}

}  // namespace

int32_t ShuntField(const ShuntInfo& record, size_t offset) { return static_cast<int32_t>(load_le32(record.data() + offset)); }
void SetShuntField(ShuntInfo& record, size_t offset, int32_t value) {
  store_le32(record.data() + offset, static_cast<uint32_t>(value));
}
std::string ShuntText(const ShuntInfo& record, size_t offset, size_t width) {
  return ReadTextField(record.data(), record.size(), offset, width);
}
void SetShuntText(ShuntInfo& record, size_t offset, size_t width, const std::string& text) {
  std::memset(record.data() + offset, 0, width);
  WriteTextField(record.data(), offset, width, text);
}

bool SetPeerStrings(const PeerString& probe, const PeerString& answer) {
  if (probe == answer) return false;
  std::lock_guard<std::mutex> lock(peer_strings_mutex);
  peer_string_a = probe;
  peer_string_b = answer;
  return true;
}
PeerString GetPeerStringA() {
  std::lock_guard<std::mutex> lock(peer_strings_mutex);
  return peer_string_a;
}
PeerString GetPeerStringB() {
  std::lock_guard<std::mutex> lock(peer_strings_mutex);
  return peer_string_b;
}
void ResetPeerStrings() { SetPeerStrings(kDefaultProbe, kDefaultAnswer); }

CUDPShuntClient* alloc_CUDPShuntClient() {
  auto* c = new (std::nothrow) CUDPShuntClient;
  WriteLog(6, "[%s][%d] shuntclient %p", __func__, __LINE__, static_cast<void*>(c));
  return c;
}

void free_CUDPShuntClient(CUDPShuntClient* client) {
  if (!client) return;
  client->pingTimer.reset();
  client->sendTimer.reset();
  client->paceTimer.reset();
  free_CUDPClient(client->takenSocket);
  delete client;
}

void setXConnectPeerString(CUDPShuntClient* client, const std::string& peerId) { client->wantedPeerId = peerId; }

void InitUDPShuntClient(CUDPShuntClient* c, CSTUNUDP* owner, const std::string& shuntIP, const std::string& ownId,
                        int32_t connecting, uv_loop_t* loop) {
  c->owner = owner;
  c->loop = loop;
  c->state = 1;
  c->server = alloc_InetAddressByIPPort(shuntIP.c_str(), kUDPShuntServerPort);
  c->ownId = ownId;
  c->connecting = connecting;
  c->sendCount = 0;
  c->pingTick = 0;
  c->shuntSocket = nullptr;
  c->ownPublicIP.clear();
  if (UDPPeerUtil* first = owner ? findFirstValidPeer(owner) : nullptr) {
    c->shuntSocket = first->socket;
    c->ownPublicIP = first->publicIP;
    if (c->shuntSocket) setUDPReceiveCB(c->shuntSocket, UDPShuntC_OnReceiveData, c);
  }
  compose_reg(c);
  compose_dereg(c);
}

void SendShuntInfoToServer(CUDPShuntClient* c) {
  // Without a valid peer record there is nothing to send from: the connector stays silent.
  if (!c->shuntSocket) return;
  c->sendTimer.reset(alloc_timer(c->loop));
  if (!c->sendTimer) return;
  setTimerCB(c->sendTimer.get(), on_send_timer, c);
  timer_start(c->sendTimer.get(), 0, kShuntSendIntervalMs);
}

void RegUDPShuntServer(CUDPShuntClient* c, const std::string& peerId) {
  c->peerId = peerId;
  SetShuntText(c->regInfo, shunt::kPeerId, shunt::kIdWidth, peerId);
  SendShuntInfoToServer(c);
}

void UDPShuntC_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr*) {
  using namespace shunt;
  auto* c = static_cast<CUDPShuntClient*>(client);
  if (count != static_cast<ssize_t>(kShuntInfoSize)) return;
  ShuntInfo r;
  std::memcpy(r.data(), bytes, r.size());
  const int32_t cmd = ShuntField(r, kCommand);
  WriteLog(6, "[%s][%d] cmd %d", __func__, __LINE__, cmd);
  switch (c->state) {
    case 1: {
      const int32_t word = ShuntField(r, kServerWord);
      SetShuntField(c->regInfo, kServerWord, word);
      SetShuntField(c->deregInfo, kServerWord, word);
      if (cmd != SHUNT_CMD_REGISTER_RSP && cmd != CLIENT_STATUS_SHUNT_NOTIFY) return;
      if (c->connecting) {
        RegUDPShuntServer(c, c->wantedPeerId);
        c->state = 2;
      } else {
        c->state = 3;
      }
      return;
    }
    case 2:
      if (cmd == SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST) {
        WriteLog(0, "[CUDPShuntClient][XConnect][<--] m_queryShuntInfo.nShuntCmd = SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST");
        return;
      }
      if (ShuntField(r, kCount) == 0) {
        WriteLog(0, "[CSTUNUDP][XConnect][<--] Peer's info are invalid.");
        return;
      }
      notification(c, r);
      return;
    case 3:
      if (cmd != CLIENT_STATUS_SHUNT_NOTIFY) {
        WriteLog(0, "[CUDPShuntClient][KeepShuntAlive][<--] m_queryShuntInfo.nShuntCmd(=%d) != CLIENT_STATUS_SHUNT_NOTIFY",
                 cmd);
        return;
      }
      if (ShuntField(r, kCount) == 0) {
        WriteLog(0, "[CUDPShuntClient][KeepShuntAlive][<--] he PeerID's IP or Port is not correct.");
        return;
      }
      notification(c, r);
      return;
    default:
      return;
  }
}

void ParsePeerAddrs(CUDPShuntClient* c, const ShuntInfo& r) {
  const std::string list = ShuntText(r, shunt::kAddrs, shunt::kAddrsWidth);
  WriteLog(6, "[CUDPShuntClient][ParsePeerAddrs] %s", list.c_str());
  const std::string peer = ShuntText(r, shunt::kPeerId, shunt::kIdWidth);
  if (!peer.empty()) c->peerId = peer;
  for (const auto& token : StringToken(list, ';')) {
    const auto parts = StringToken(token, ':');
    if (parts.size() != 2) continue;
    auto target = parse_target(parts[0], parts[1]);
    if (!target) continue;
    WriteLog(6, "[CUDPShuntClient][ParsePeerAddrs] result %s:%d", target->ip.c_str(), target->port);
    try {
      c->targets.push_back(std::move(target));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

void UDPShuntC_PingPeer(CUDPShuntClient* c) {
  c->pingTimer.reset(alloc_timer(c->loop));
  if (!c->pingTimer) return;
  c->pingTick = 0;
  if (c->owner) setPeerCallback(c->owner, OnPrePingPeerRecv, OnPingPeerRecv);
  setTimerCB(c->pingTimer.get(), UDPShuntC_PingPeerCB, c);
  timer_start(c->pingTimer.get(), 0, kPingIntervalMs);
}

void UDPShuntC_PingPeerCB(void* client) {
  auto* c = static_cast<CUDPShuntClient*>(client);
  c->state = 4;
  if (c->pingTick >= kPingTicks) {
    timer_stop(c->pingTimer.get());
    return;
  }
  const bool opening = c->pingTick == 0;
  const PeerString probe = GetPeerStringA();
  for (const auto& target : c->targets) {
    if (!c->owner) break;
    if (opening) adjustUDPTTL(c->owner, target.get(), true, kPingOpening, kPingOpeningLength);
    else adjustUDPTTL(c->owner, target.get(), false, probe.data(), probe.size());
  }
  c->pingTick += 1;
}

void RunPingSends(CUDPShuntClient* c) {
  if (c->pausing) return;
  while (!c->pace.empty()) {
    PingStep step = std::move(c->pace.front());
    c->pace.pop_front();
    if (step.pauseMs) {
      if (!c->paceTimer) {
        c->paceTimer.reset(alloc_timer(c->loop));
        if (!c->paceTimer) continue;  // no timer: the pause is skipped, the order kept
        setTimerCB(c->paceTimer.get(), on_pace_timer, c);
      }
      timer_start(c->paceTimer.get(), step.pauseMs, 0);
      c->pausing = true;
      return;
    }
    CUDPClient* socket = step.record == kTakenSocketStep ? c->takenSocket
                         : c->owner                      ? GetPeerSocket(c->owner, step.record)
                                                         : nullptr;
    if (!socket || !step.target) continue;
    set_udp_ttl(socket, step.ttl);
    SendUVUDP(socket, step.target.get(), step.data.data(), step.data.size());
  }
}

void StopPingSends(CUDPShuntClient* c) {
  c->pace.clear();
  c->pausing = false;
  if (c->paceTimer) timer_stop(c->paceTimer.get());
}

void OnPrePingPeerRecv(void* client, CUDPClient* socket, const InetAddress*, const InetAddress* from) {
  auto* c = static_cast<CUDPShuntClient*>(client);
  if (c->state != 4) return;
  bool known = false;
  for (const auto& t : c->targets) known = known || t->ip == from->ip;
  if (!known) WriteLog(1, "[CUDPShuntClient][OnPrePingPeerRecv] srcAddr %s not equal to targets addr", from->ip.c_str());
  if (c->owner) releaseUDPOwnership(c->owner, socket);
  if (socket != c->takenSocket) {
    if (c->shuntSocket == c->takenSocket) c->shuntSocket = nullptr;
    free_CUDPClient(c->takenSocket);
    c->takenSocket = socket;
  }
}

void OnPingPeerRecv(void* client, const char* bytes, ssize_t count, const struct sockaddr* from) {
  auto* c = static_cast<CUDPShuntClient*>(client);
  if (!c->takenSocket || c->state != 4 || !from || from->sa_family != AF_INET) return;
  if (count != static_cast<ssize_t>(kPeerStringLength)) return;
  struct sockaddr_in sin;
  std::memcpy(&sin, from, sizeof sin);
  auto source = alloc_InetAddressBySockaddrIn(&sin);
  if (!source) return;
  const PeerString probe = GetPeerStringA();
  const PeerString answer = GetPeerStringB();
  if (text_is(bytes, probe) && !c->connecting) {
    SendUVUDP(c->takenSocket, source.get(), answer.data(), answer.size());
    succeed(c, source.get());
  } else if (text_is(bytes, answer)) {
    succeed(c, source.get());
  }
}

}  // namespace velmor
