// What both sides of the tunnel set-up share: the connectors they own, the candidates and the
// choice among them, the time-out with its relay fall-back, and the tunnel key.
#include "conn_tunnel_setup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string.h>

#include "instance_param.h"
#include "md5_time.h"
#include "write_log.h"

namespace velmor {
namespace {

auto find_candidate(ConnTunnelBase* t, const BaseReliableClient* client) {
  auto it = t->candidates.begin();
  while (it != t->candidates.end() && it->second.get() != client) ++it;
  return it;
}

// Flow control on, the role's key-exchange handler, reading.
BaseReliableClient* add_candidate(ConnTunnelBase* t, ReliableClientPtr client, uint32_t type) {
  BaseReliableClient* c = client.get();
  t->candidates.emplace(type, std::move(client));
  t->sendBufferSize = getSendBufferSize(c);
  EnableFlowControl(c, t->sendBufferSize);
  setPacketHandler(c, t->keyExchangeHandler(), t);
  EnableReliableClientReading(c);
  return c;
}

void on_timeout(void* context) {
  auto* t = static_cast<ConnTunnelBase*>(context);
  if (t->chosen) return;
  if (!t->relayTaken && t->relay && isRelayConnected(t->relay.get())) {
    if (ReliableClientPtr link = moveRelayReliableClient(t->relay.get())) {
      std::printf("Use relay instead %s\n", t->roleName());
      std::fflush(stdout);
      // The exchange on the relay gets one more period; then the set-up fails.
      t->relayTaken = true;
      timer_start(t->timeout.get(), t->timeoutMs, 0);
      t->candidateReady(add_candidate(t, std::move(link), kConnRelay));
      return;
    }
  }
  t->failed();
}

// With TCP hole punching allowed, the other connectors start only after it had its head start.
void on_remaining_connectors(void* context) {
  auto* t = static_cast<ConnTunnelBase*>(context);
  t->stunTCP.reset();
  if (!t->chosen) t->startRemaining(t->connectionMask());
}

}  // namespace

ConnTunnelBase::~ConnTunnelBase() {
  // Timers first, so nothing fires into a half-freed set-up.
  timeout.reset();
  remainTimer.reset();
  stunTCP.reset();
  stunUDP.reset();
  relay.reset();
  direct.reset();
  candidates.clear();
  chosen.reset();
  cipher.reset();
  explicit_bzero(key, sizeof key);
}

bool InitConnTunnelBase(ConnTunnelBase* t, uv_loop_t* loop, P2PParamPtr param) {
  t->loop = loop;
  t->param = std::move(param);
  if (!t->param) return false;
  t->stunTCP.reset(alloc_CSTUNTCPEx(loop, t));
  t->stunUDP.reset(alloc_CSTUNUDP(loop, t->param->UDPProtocolType, t->param->LocalIPs));
  t->relay.reset(alloc_CTcpRelayConnection(loop));
  t->direct.reset(alloc_CDirectConnection(loop, t, t->param->LocalIPs));
  t->cipher = alloc_aescipher(kCBC128);
  return t->stunTCP && t->stunUDP && t->relay && t->direct && t->cipher;
}

void StartConnTunnel(ConnTunnelBase* t, int32_t timeoutMs) {
  t->timeoutMs = timeoutMs < 0 ? 0 : static_cast<uint64_t>(timeoutMs);
  t->timeout.reset(alloc_timer(t->loop));
  if (t->timeout) {
    setTimerCB(t->timeout.get(), on_timeout, t);
    timer_start(t->timeout.get(), t->timeoutMs, 0);
  }
  const uint32_t mask = t->connectionMask();
  if (!(mask & kConnStunTCP)) {
    t->startRemaining(mask);
    return;
  }
  t->startStunTCP();
  t->remainTimer.reset(alloc_timer(t->loop));
  if (!t->remainTimer) return;
  setTimerCB(t->remainTimer.get(), on_remaining_connectors, t);
  timer_start(t->remainTimer.get(), kRemainingConnectorsDelayMs, 0);
}

int onReliableClientReady(void* tunnel, ReliableClientPtr client, uint32_t type) {
  auto* t = static_cast<ConnTunnelBase*>(tunnel);
  if (!client || t->chosen) return 0;
  if (t->candidates.size() >= kMaxCandidates) {
    WriteLog(1, "[ConnTunnel%s] %zu transports wait for the key exchange; one of type %u refused", t->roleName(),
             t->candidates.size(), type);
    return 0;
  }
  t->candidateReady(add_candidate(t, std::move(client), type));
  return 1;
}

BaseReliableClient* PendingCandidate(ConnTunnelBase* t, BaseReliableClient* sender) {
  if (t->chosen || find_candidate(t, sender) == t->candidates.end()) return nullptr;
  return sender;
}

void DropCandidate(ConnTunnelBase* t, BaseReliableClient* client) {
  auto it = find_candidate(t, client);
  if (it != t->candidates.end()) t->candidates.erase(it);
}

void ChooseCandidate(ConnTunnelBase* t, BaseReliableClient* client) {
  auto it = find_candidate(t, client);
  if (it == t->candidates.end()) return;
  t->info.m_nP2PType = it->first;
  t->chosen = std::move(it->second);
  t->candidates.erase(it);
  t->candidates.clear();
  auto peer = getPeerAddress(t->chosen.get());
  std::snprintf(t->info.m_strPeerAddress, sizeof t->info.m_strPeerAddress, "%s", peer ? printIPAddress(peer.get()) : "");
  t->sendBufferSize = getSendBufferSize(t->chosen.get());
}

void MakeTunnelKey(int64_t shared, uint8_t key[16]) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(shared));
  MD5(text, static_cast<size_t>(n), key);
  explicit_bzero(text, sizeof text);
}

void MakeTunnelIV(const uint8_t key[16], uint8_t iv[16]) {
  std::memset(iv, 0, 16);
  iv[2] = static_cast<uint8_t>(key[15] + key[0]);
  iv[5] = static_cast<uint8_t>(key[13] + key[1]);
  iv[8] = static_cast<uint8_t>(key[15] + key[14]);
  iv[12] = static_cast<uint8_t>(key[11] + key[12]);
  iv[14] = static_cast<uint8_t>(key[9] + key[3]);
}

void InitTunnelAES(ConnTunnelBase* t) {
  uint8_t iv[16];
  MakeTunnelIV(t->key, iv);
  Cipher_SetCipherKey(t->cipher.get(), t->key, 128);
  Cipher_SetIniVector(t->cipher.get(), iv);
  explicit_bzero(iv, sizeof iv);
}

void SetSharedValue(ConnTunnelBase* t, int64_t shared) {
  MakeTunnelKey(shared, t->key);
  InitTunnelAES(t);
}

void emitInitFinsihSignal(ConnTunnelBase* t) { t->initFinished(); }

uint16_t GetTargetNIC(const ConnTunnelBase* t) { return t->param->TargetNIC == 0 ? 1 : t->param->TargetNIC; }

}  // namespace velmor
