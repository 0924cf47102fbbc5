// Connectors 2 (TCP hole punching) and 8 (relay) as the tunnel set-up calls
// them. They are not built yet: each is a record without behaviour and every call below starts
// nothing. The set-up calls them only through this header; the connectors replace it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <uv.h>

#include "direct_connection.h"
#include "inet_address.h"
#include "reliable_client.h"

namespace velmor {

struct ConnTunnelBase;

// Type 2. Reaches the set-up through its owner (onReliableClientReady, emitInitFinsihSignal,
// GetTargetNIC).
struct CSTUNTCPEx {
  ConnTunnelBase* owner = nullptr;
};
CSTUNTCPEx* alloc_CSTUNTCPEx(uv_loop_t* loop, ConnTunnelBase* owner);
void free_CSTUNTCPEx(CSTUNTCPEx* connector);
void STCPXConnect(CSTUNTCPEx* connector, const std::string& stunIP1, const std::string& stunIP2,
                  const std::string& shuntIP, const std::string& ownId, const std::string& peerId);
void STCPXListen(CSTUNTCPEx* connector, const std::string& stunIP1, const std::string& stunIP2,
                 const std::string& shuntIP, const std::string& ownId, const std::string& peerId);

// Type 8: never offers its link; the set-up asks at its time-out and takes the link.
struct CTcpRelayConnection {
  uint8_t connected = 0;
  ReliableClientPtr link;
};
CTcpRelayConnection* alloc_CTcpRelayConnection(uv_loop_t* loop);
void free_CTcpRelayConnection(CTcpRelayConnection* connector);
void RelayXConnect(CTcpRelayConnection* connector, const InetAddress* relay, const std::string& ownId,
                   const std::string& peerId, void* user, ReliableClientReadyCB callback);
void RelayXListen(CTcpRelayConnection* connector, const InetAddress* relay, const std::string& ownId, void* user,
                  ReliableClientReadyCB callback);
uint8_t isRelayConnected(const CTcpRelayConnection* connector);
// The link, which the caller owns from now on; none when it was moved already.
ReliableClientPtr moveRelayReliableClient(CTcpRelayConnection* connector);

struct STUNTCPDeleter {
  void operator()(CSTUNTCPEx* c) const { free_CSTUNTCPEx(c); }
};
struct RelayDeleter {
  void operator()(CTcpRelayConnection* c) const { free_CTcpRelayConnection(c); }
};

}  // namespace velmor
