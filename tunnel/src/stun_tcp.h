// Connector type 2 of the tunnel set-up, TCP hole punching by simultaneous open: one NAT detection
// per (local address, peer NIC), the public addresses registered with the TCP shunt server (700,
// every 100 ms until 701), and from each detected local port a connect to the matching public
// address of the peer that the 701 lists. A connection that completes goes to the owner as type 2.
// Runs on the tunnel's loop thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <uv.h>
#include <utility>
#include <vector>

#include "inet_address.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "tcp_client.h"
#include "tcp_nat_detect.h"

namespace velmor {

struct ConnTunnelBase;

enum TCPShuntCommand : uint32_t {
  CMD_TCP_SHUNT_REG = 700,
  CMD_TCP_SHUNT_REG_RSP = 701,
  CMD_TCP_SHUNT_REG_FAIL_RSP = 702,
  CMD_TCP_SHUNT_DEREG = 703,
};

constexpr uint16_t kTCPShuntPort = 10243;
constexpr uint64_t kSTUNTCPInfoDelayMs = 2000;
constexpr uint64_t kShuntRegRepeatMs = 100;
// Kits list at most this many interfaces; a larger peer NIC count counts as this.
constexpr uint16_t kMaxTargetNIC = 10;
// The registration text holds at most this many characters.
constexpr size_t kShuntRequestMax = 509;

struct TCPPeerUtil {
  char localIP[32] = {};
  char publicIP[32] = {};
  uint16_t localBindPort = 0;
  uint16_t publicPort = 0;
  char name[256] = {};
  int32_t natType = 0;
};

// What the connector needs of its owner. The tunnel set-up's own functions unless a test gives others.
struct STUNTCPOwnerOps {
  int (*ready)(void* owner, ReliableClientPtr client, uint32_t type);
  void (*initFinished)(void* owner);
  uint16_t (*targetNIC)(void* owner);
  std::vector<std::string> (*localIPs)(void* owner);
};

struct CSTUNTCPEx;

struct CTCPShuntClient {
  std::string shuntServer;
  std::string ownId, peerId;
  uv_loop_t* loop = nullptr;
  int32_t connecting = 0;
  std::string lastAnswer;
  CSTUNTCPEx* owner = nullptr;
  TCPClientPtr link;
  char request[kShuntRequestMax + 1] = {};
  TimerPtr retry;
};

void free_CTCPShuntClient(CTCPShuntClient* client);
struct ShuntClientDeleter {
  void operator()(CTCPShuntClient* c) const { free_CTCPShuntClient(c); }
};

struct CSTUNTCPEx {
  uint8_t bShunt = 0;
  std::string ownId;
  std::string shuntServer;
  std::string peerId;
  std::vector<NATDetectPtr> detectClients;  // same order as the peers
  uv_loop_t* loop = nullptr;
  TimerPtr infoTimer;
  void* owner = nullptr;
  STUNTCPOwnerOps ops{};
  std::unique_ptr<CTCPShuntClient, ShuntClientDeleter> shunt;
  int32_t resultCount = 0;  // detect clients that reported, each once
  uint16_t nTargetNIC = 0;
  std::vector<TCPPeerUtil> peers;
  std::vector<TCPClientPtr> attempts;
};

CSTUNTCPEx* alloc_CSTUNTCPEx(uv_loop_t* loop, ConnTunnelBase* owner);
CSTUNTCPEx* alloc_CSTUNTCPExWithOps(uv_loop_t* loop, void* owner, const STUNTCPOwnerOps& ops);
void free_CSTUNTCPEx(CSTUNTCPEx* connection);
void STCPXConnect(CSTUNTCPEx* connection, const std::string& stunIP1, const std::string& stunIP2,
                  const std::string& shuntIP, const std::string& ownId, const std::string& peerId);
void STCPXListen(CSTUNTCPEx* connection, const std::string& stunIP1, const std::string& stunIP2,
                 const std::string& shuntIP, const std::string& ownId, const std::string& peerId);
void NotifyNATResult(CSTUNTCPEx* connection, int ok, CTCPNATDetectClient* client);
// Appends the address list and the type list of the first `count` peers (all by default).
void composeShuntPacket(const CSTUNTCPEx* connection, std::string* addresses, std::string* types,
                        size_t count = SIZE_MAX);
// The registration text, cut to whole records within 509 characters.
std::string ComposeRegShuntText(const CSTUNTCPEx* connection, const std::string& ownId, const std::string& peerId);
size_t getPeerNumbers(const CSTUNTCPEx* connection);
const TCPPeerUtil* getPeer(const CSTUNTCPEx* connection, size_t index);
uint16_t getTargetNIC(const CSTUNTCPEx* connection);
void trySTUNConnect(CSTUNTCPEx* connection, const InetAddress* target, const InetAddress* local);

CTCPShuntClient* alloc_CTCPShuntClient(uv_loop_t* loop, CSTUNTCPEx* owner);
void InitShuntClient(CTCPShuntClient* client, const std::string& shuntServer, const std::string& ownId,
                     const std::string& peerId);
void RegTCPShuntServer(CTCPShuntClient* client);
void free_CTCPShuntClient(CTCPShuntClient* client);
// A 701 payload: stops the 700 repetition, then a punch attempt for every pair.
void HandleShuntAnswer(CTCPShuntClient* client, const std::string& payload);

// A 701's targets from token 3 on, position by position; port 0 where a token is no dotted IPv4
// address with a port of 1 to 65535. None with fewer than four tokens.
struct ShuntTarget {
  std::string ip;
  uint16_t port = 0;
};
std::vector<ShuntTarget> ParseShuntTargets(const std::string& payload);
// (peer, target) index pairs: peer i*T + j with target i + j*L, for targets that exist with a port.
std::vector<std::pair<size_t, size_t>> PairShuntTargets(const CSTUNTCPEx* connection,
                                                        const std::vector<ShuntTarget>& targets);

struct STUNTCPDeleter {
  void operator()(CSTUNTCPEx* c) const { free_CSTUNTCPEx(c); }
};

}  // namespace velmor
