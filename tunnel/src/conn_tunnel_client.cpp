// The initiating side of the tunnel set-up: starts the connectors in their connecting role, offers
// {P, G, A} on every transport that comes up and takes the one the first answer B arrives on.
#include <cstdio>
#include <new>
#include <string.h>

#include "base_packet.h"
#include "conn_tunnel_setup.h"
#include "control_records.h"
#include "instance_param.h"
#include "write_log.h"

namespace velmor {
ConnTunnelClient::~ConnTunnelClient() { explicit_bzero(&crypto, sizeof crypto); }

uint32_t ConnTunnelClient::connectionMask() const {
  return Config_GetP2PConnectionTypeConfig() & param->PeerConnectionTypes;
}

void ConnTunnelClient::startStunTCP() {
  const p2pparam& p = *param;
  STCPXConnect(stunTCP.get(), p.StunTCPIP1, p.StunTCPIP2, p.StunTCPShuntIP, p.p2pclientid, p.p2pserverid);
}

void ConnTunnelClient::startRemaining(uint32_t mask) { tryRemainConnect(this, mask); }

PacketHandler ConnTunnelClient::keyExchangeHandler() const { return ClientDealWithCBasePacket; }

// Every transport gets the same offer: the group and A are made once per set-up.
void ConnTunnelClient::candidateReady(BaseReliableClient* client) {
  WriteLog(3, "[HandleConnNotifyHost] p2p client setup ok");
  int64_t G = 0, P = 0, A = 0;
  if (KeyBeenCreated_CDrmCrypto(&crypto)) {
    G = crypto.G;
    P = crypto.P;
    A = crypto.A;
  } else {
    int64_t fixedG, fixedP, fixedA;
    Host_GetFixedKey(&fixedG, &fixedP, &fixedA);
    if (fixedG != 0 && fixedP != 0)
      CreateFixedKeys_CDrmCrypto(&crypto, &G, &P, fixedG, fixedP);
    else
      CreateKeys_CDrmCrypto(&crypto, &G, &P);
    if (fixedA != 0)
      CreateFixedSenderInterKey_CDrmCrypto(&crypto, &A, fixedA);
    else
      CreateSenderInterKey_CDrmCrypto(&crypto, &A);
  }
  WriteLog(3, "[CP2PProxy][KeyExchange] P=%lld G=%lld A=%lld", static_cast<long long>(P), static_cast<long long>(G),
           static_cast<long long>(A));
  uint8_t offer[kKeyExchangeOfferSize];
  store_le64(offer, P);
  store_le64(offer + 8, G);
  store_le64(offer + 16, A);
  SendBasePacket(client, PACKET_CMD_KEYEXCHANGE, sizeof offer, offer);
}

void ConnTunnelClient::failed() {
  auto record = PackConnectResult(param->p2pserverid);
  if (onFailure) onFailure(user, this, record.data());
}

ConnTunnelClient* alloc_ConnTunnelClient(uv_loop_t* loop, P2PParamPtr param) {
  std::unique_ptr<ConnTunnelClient> t(new (std::nothrow) ConnTunnelClient);
  if (!t || !InitConnTunnelBase(t.get(), loop, std::move(param))) return nullptr;
  init_CDrmCrypto(&t->crypto);
  std::snprintf(t->info.m_strP2PClientID, sizeof t->info.m_strP2PClientID, "%s", t->param->p2pclientid.c_str());
  std::snprintf(t->info.m_strP2PServerID, sizeof t->info.m_strP2PServerID, "%s", t->param->p2pserverid.c_str());
  return t.release();
}

void free_ConnTunnelClient(ConnTunnelClient* tunnel) { delete tunnel; }

void tryConnect(ConnTunnelClient* t, int32_t timeoutMs, TunnelClientCB onSuccess, TunnelClientCB onFailure, void* user) {
  t->onSuccess = onSuccess;
  t->onFailure = onFailure;
  t->user = user;
  StartConnTunnel(t, timeoutMs);
}

void tryRemainConnect(ConnTunnelClient* t, uint32_t mask) {
  const p2pparam& p = *t->param;
  if (mask & kConnDirectTCP) {
    auto server = alloc_InetAddressByIPPort(p.DirectIP.c_str(), p.DirectPort);
    if (server) DTCPXConnect(t->direct.get(), p.p2pclientid, p.p2pserverid, server.get(), t, onReliableClientReady);
  }
  if (mask & kConnStunUDP)
    SUDPXConnect(t->stunUDP.get(), p.StunIP1, p.StunIP2, p.ShuntIP, p.p2pclientid, p.p2pserverid, t,
                 onReliableClientReady);
  if (mask & kConnRelay) {
    auto relay = alloc_InetAddressByIPPort(p.RelayIP.c_str(), p.RelayPort);
    if (relay) RelayXConnect(t->relay.get(), relay.get(), p.p2pclientid, p.p2pserverid, t, onReliableClientReady);
  }
}

void ClientDealWithCBasePacket(void* tunnel, BaseReliableClient* client, CBasePacket* packet) {
  auto* t = static_cast<ConnTunnelClient*>(tunnel);
  if (GetPktCommandID(packet) != PACKET_CMD_KEYEXCHANGE) {
    WriteLog(1, "[ConnTunnelClient][CheckP2PSocket] P2P socket recv unknown packet");
    return;
  }
  if (!PendingCandidate(t, client)) return;
  if (GetPktLength(packet) != kKeyExchangeAnswerSize) {
    WriteLog(1, "[ConnTunnelClient][KeyExchange] answer of %u bytes ignored", GetPktLength(packet));
    return;
  }
  ChooseCandidate(t, client);
  const int64_t B = load_le64(GetPktData(packet));
  WriteLog(3, "[ConnTunnelClient][KeyExchange] B=%lld", static_cast<long long>(B));
  SetSharedValue(t, CreateSenderEncryptionKey_CDrmCrypto(&t->crypto, B));
  auto record = PackConnectResult(t->param->p2pserverid);
  if (t->onSuccess) t->onSuccess(t->user, t, record.data());
}

}  // namespace velmor
