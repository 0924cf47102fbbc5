// Connector type 8 of the tunnel set-up: one TCP link to the relay server, registered by the
// listening side (300) or joined to the peer by the connecting side (303, repeated every 200 ms).
// Once the server confirms, the link waits, unread, until the set-up takes it at its time-out.
// Runs on the tunnel's loop thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <uv.h>

#include "direct_connection.h"
#include "inet_address.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "tcp_client.h"

namespace velmor {

enum RelayCommand : uint32_t {
  CMD_CONN_HOSTRELAY_XLISTEN = 300,
  CMD_CONN_HOSTRELAY_XLISTEN_RSP = 301,
  CMD_CONN_HOSTRELAY_XCONNECT = 303,
  CMD_CONN_HOSTRELAY_XCONNECT_RSP = 304,
  CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP = 305,
};

constexpr uint64_t kRelayConnectRepeatMs = 200;

struct CTcpRelayConnection {
  std::string m_strP2PID;
  std::string m_strPeerID;
  uv_loop_t* loop = nullptr;
  ReliableClientPtr link;  // a CTCPClient created with the connector; none once moved
  uint8_t connected = 0;
  bool connecting = false;
  bool started = false;  // a role operation ran on the connector's own link
  TimerPtr retry;
  void* user = nullptr;
  ReliableClientReadyCB callback = nullptr;  // stored, never called
};

CTcpRelayConnection* alloc_CTcpRelayConnection(uv_loop_t* loop);
void free_CTcpRelayConnection(CTcpRelayConnection* connector);
void RelayXConnect(CTcpRelayConnection* connector, const InetAddress* relay, const std::string& ownId,
                   const std::string& peerId, void* user, ReliableClientReadyCB callback);
void RelayXListen(CTcpRelayConnection* connector, const InetAddress* relay, const std::string& ownId, void* user,
                  ReliableClientReadyCB callback);
uint8_t isRelayConnected(const CTcpRelayConnection* connector);
// The link, which the caller owns from now on; none when it was moved already. Bytes that came
// after the confirmation are still in its input buffer and are delivered with the next read.
ReliableClientPtr moveRelayReliableClient(CTcpRelayConnection* connector);

struct RelayDeleter {
  void operator()(CTcpRelayConnection* c) const { free_CTcpRelayConnection(c); }
};

}  // namespace velmor
