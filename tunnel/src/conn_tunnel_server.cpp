// The answering side of the tunnel set-up: starts the connectors in their listening role, answers
// the first offer that arrives on any transport with B and takes that transport.
#include <cstdio>
#include <new>
#include <string.h>

#include "base_packet.h"
#include "conn_tunnel_setup.h"
#include "instance_param.h"
#include "write_log.h"

namespace velmor {
namespace {

void on_init_timer(void* context) { static_cast<ConnTunnelServer*>(context)->initFinished(); }

}  // namespace

void ConnTunnelServer::initFinished() {
  if (initFinishedFlag) return;
  initFinishedFlag = true;
  if (initTimer) timer_stop(initTimer.get());
  if (onInitFinished) onInitFinished(initFinishedArg, this);
}

uint32_t ConnTunnelServer::connectionMask() const { return Config_GetP2PConnectionTypeConfig(); }

void ConnTunnelServer::startStunTCP() {
  const p2pparam& p = *param;
  STCPXListen(stunTCP.get(), p.StunTCPIP1, p.StunTCPIP2, p.StunTCPShuntIP, p.p2pserverid, "");
}

void ConnTunnelServer::startRemaining(uint32_t mask) { tryRemainListen(this, mask); }

PacketHandler ConnTunnelServer::keyExchangeHandler() const { return ServerDealWithCBasePacket; }

void ConnTunnelServer::failed() {
  if (onFailure) onFailure(user, this);
}

ConnTunnelServer* alloc_ConnTunnelServer(uv_loop_t* loop, P2PParamPtr param, InitFinishedCB onInitFinished, void* arg) {
  std::unique_ptr<ConnTunnelServer> t(new (std::nothrow) ConnTunnelServer);
  if (!t || !InitConnTunnelBase(t.get(), loop, std::move(param))) return nullptr;
  std::snprintf(t->info.m_strP2PServerID, sizeof t->info.m_strP2PServerID, "%s", t->param->p2pserverid.c_str());
  t->onInitFinished = onInitFinished;
  t->initFinishedArg = arg;
  t->initTimer.reset(alloc_timer(loop));
  if (!t->initTimer) return nullptr;
  setTimerCB(t->initTimer.get(), on_init_timer, t.get());
  timer_start(t->initTimer.get(), kInitFinishedDelayMs, 0);
  return t.release();
}

void free_ConnTunnelServer(ConnTunnelServer* tunnel) { delete tunnel; }

void tryListen(ConnTunnelServer* t, int32_t timeoutMs, TunnelServerCB onSuccess, TunnelServerCB onFailure, void* user) {
  t->onSuccess = onSuccess;
  t->onFailure = onFailure;
  t->user = user;
  StartConnTunnel(t, timeoutMs);
}

void tryRemainListen(ConnTunnelServer* t, uint32_t mask) {
  WriteLog(2, "tryRemainListen");
  const p2pparam& p = *t->param;
  if (mask & kConnDirectTCP) {
    auto server = alloc_InetAddressByIPPort(p.DirectIP.c_str(), p.DirectPort);
    if (server) DTCPXListen(t->direct.get(), p.p2pserverid, server.get(), t, onReliableClientReady);
  }
  if (mask & kConnStunUDP)
    SUDPXListen(t->stunUDP.get(), p.StunIP1, p.StunIP2, p.ShuntIP, p.p2pserverid, t, onReliableClientReady);
  if (mask & kConnRelay) {
    auto relay = alloc_InetAddressByIPPort(p.RelayIP.c_str(), p.RelayPort);
    if (relay) RelayXListen(t->relay.get(), relay.get(), p.p2pserverid, t, onReliableClientReady);
  }
}

void ServerDealWithCBasePacket(void* tunnel, BaseReliableClient* client, CBasePacket* packet) {
  auto* t = static_cast<ConnTunnelServer*>(tunnel);
  if (GetPktCommandID(packet) != PACKET_CMD_KEYEXCHANGE) {
    WriteLog(1, "[ConnTunnelServer][CheckP2PSocket] P2P socket recv unknown packet");
    return;
  }
  if (!PendingCandidate(t, client)) return;
  if (GetPktLength(packet) != kKeyExchangeOfferSize) {
    WriteLog(1, "[ConnTunnelServer][KeyExchange] offer of %u bytes ignored", GetPktLength(packet));
    return;
  }
  const uint8_t* offer = GetPktData(packet);
  const int64_t P = load_le64(offer), G = load_le64(offer + 8), A = load_le64(offer + 16);
  if (P < 2) {
    WriteLog(1, "[ConnTunnelServer][KeyExchange] offered modulus %lld refused", static_cast<long long>(P));
    DropCandidate(t, client);
    return;
  }
  ChooseCandidate(t, client);
  // The private value lives only for this exchange.
  CDrmCrypto crypto;
  init_CDrmCrypto(&crypto);
  int64_t B = 0;
  const int64_t fixedB = Client_GetInt64b();
  if (fixedB != 0)
    CreateFixedRecipientInterKey_CDrmCrypto(&crypto, &B, G, P, fixedB);
  else
    CreateRecipientInterKey_CDrmCrypto(&crypto, &B, G, P);
  WriteLog(3, "[ConnTunnelServer][KeyExchange] B=%lld", static_cast<long long>(B));
  uint8_t answer[kKeyExchangeAnswerSize] = {};
  store_le64(answer, B);
  SendBasePacket(t->chosen.get(), PACKET_CMD_KEYEXCHANGE, sizeof answer, answer);
  SetSharedValue(t, CreateRecipientEncryptionKey_CDrmCrypto(&crypto, A));
  explicit_bzero(&crypto, sizeof crypto);
  if (t->onSuccess) t->onSuccess(t->user, t);
}

}  // namespace velmor
