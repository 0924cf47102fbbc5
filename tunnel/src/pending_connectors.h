// Connectors 2 (TCP hole punching), 4 (UDP hole punching) and 8 (relay) as the tunnel set-up calls
// them. Type 4 is not built yet: a record without behaviour whose calls start nothing. The set-up
// calls them only through this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <uv.h>

#include "direct_connection.h"
#include "inet_address.h"
#include "reliable_client.h"
#include "stun_tcp.h"
#include "tcp_relay_connection.h"

namespace velmor {

struct ConnTunnelBase;

// Type 4, running the stream `protocol` (UDPProtocol) over the punched path.
struct CSTUNUDP {
  uint32_t protocol = 0;
};
CSTUNUDP* alloc_CSTUNUDP(uv_loop_t* loop, uint32_t protocol);
void free_CSTUNUDP(CSTUNUDP* connector);
void SUDPXConnect(CSTUNUDP* connector, const std::string& stunIP1, const std::string& stunIP2,
                  const std::string& shuntIP, const std::string& ownId, const std::string& peerId, void* user,
                  ReliableClientReadyCB callback);
void SUDPXListen(CSTUNUDP* connector, const std::string& stunIP1, const std::string& stunIP2,
                 const std::string& shuntIP, const std::string& ownId, void* user, ReliableClientReadyCB callback);

struct STUNUDPDeleter {
  void operator()(CSTUNUDP* c) const { free_CSTUNUDP(c); }
};

}  // namespace velmor
