// Connector type 4 of the tunnel set-up, UDP hole punching: one UDP socket on a random port of every
// local address, each socket's public address and NAT type learnt from the UDP NAT-detection
// servers, the usable ones registered with the UDP shunt server, the peer's addresses pinged, and on
// the socket where the ping succeeds a reliable stream (KCP, or the reduced TCP) offered to the
// set-up as type 4. Everything runs on the tunnel's loop thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <uv.h>
#include <vector>

#include "direct_connection.h"
#include "inet_address.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "udp_client.h"
#include "udp_nat_detect.h"
#include "udp_shunt_client.h"

namespace velmor {

constexpr uint64_t kUDPDetectTimeoutMs = 400;

struct UDPPeerUtil {
  char localIP[32] = {};
  char publicIP[32] = {};
  uint16_t localPort = 0;
  uint16_t publicPort = 0;
  int32_t natType = 0;  // -1: unfinished
  CUDPClient* socket = nullptr;  // owned until released to the ping
  std::unique_ptr<CUDPNATDetectClient, UDPNATDetectClientDeleter> detect;
  bool reported = false;  // a report of this record was counted
  ~UDPPeerUtil();
};

struct CSTUNUDP {
  std::string ownId;
  std::string peerId;
  std::string server1;
  std::string server2;
  std::string shuntServer;
  uv_loop_t* loop = nullptr;
  std::unique_ptr<CUDPShuntClient, UDPShuntClientDeleter> shunt;
  int32_t protocol = 0;  // UDPProtocolType: 1 KCP, otherwise the reduced TCP
  ReliableClientPtr reliable;  // built after the ping, until handed over
  int32_t connecting = 0;
  int32_t resultCount = 0;
  // Completion ran: later reports only update their records.
  bool detected = false;
  TimerPtr detectTimer;
  std::vector<std::unique_ptr<UDPPeerUtil>> peers;
  void* user = nullptr;
  ReliableClientReadyCB callback = nullptr;
  // The local addresses to bind; none: the machine's own (GetFilterLocalIPList(3)).
  std::optional<std::vector<std::string>> localIPs;
};

CSTUNUDP* alloc_CSTUNUDP(uv_loop_t* loop, uint32_t protocol,
                         const std::optional<std::vector<std::string>>& localIPs = std::nullopt);
void free_CSTUNUDP(CSTUNUDP* connection);
void SUDPXListen(CSTUNUDP* connection, const std::string& stunIP1, const std::string& stunIP2,
                 const std::string& shuntIP, const std::string& ownId, void* user, ReliableClientReadyCB callback);
void SUDPXConnect(CSTUNUDP* connection, const std::string& stunIP1, const std::string& stunIP2,
                  const std::string& shuntIP, const std::string& ownId, const std::string& peerId, void* user,
                  ReliableClientReadyCB callback);

// A detection report (index -1: the time-out).
void continueAfterNATDetect(CSTUNUDP* connection, const std::string& publicIP, uint16_t publicPort, int32_t natType,
                            int32_t index);
// The first record with a public IP and a known NAT type; none without one.
UDPPeerUtil* findFirstValidPeer(CSTUNUDP* connection);
void fillShuntInfo(CSTUNUDP* connection, ShuntInfo& record);
void setPeerCallback(CSTUNUDP* connection, UDPPreReceiveCB preReceive, UDPReceiveCB receive);
void releaseUDPOwnership(CSTUNUDP* connection, CUDPClient* socket);
// Queues one ping send from every socket still held by a record (the pauses as pace steps).
void adjustUDPTTL(CSTUNUDP* connection, const InetAddress* target, bool opening, const void* data, size_t length);
// The socket of record `index` while the record holds one.
CUDPClient* GetPeerSocket(CSTUNUDP* connection, size_t index);
// The ping succeeded on `socket` (which the caller gives up) from `source`.
void continueAfterPingPeer(CSTUNUDP* connection, const InetAddress* source, CUDPClient* socket);
void continueAfterPingPeer_lwip(CSTUNUDP* connection, const InetAddress* source, CUDPClient* socket);
ReliableClientPtr getSTUNReliableClient(CSTUNUDP* connection);

struct STUNUDPDeleter {
  void operator()(CSTUNUDP* c) const { free_CSTUNUDP(c); }
};

}  // namespace velmor
