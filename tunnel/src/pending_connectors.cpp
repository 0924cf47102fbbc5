// The connectors not built yet: records without behaviour, calls that start nothing.
#include "pending_connectors.h"

#include <new>

namespace velmor {

CSTUNTCPEx* alloc_CSTUNTCPEx(uv_loop_t*, ConnTunnelBase* owner) {
  auto* c = new (std::nothrow) CSTUNTCPEx;
  if (c) c->owner = owner;
  return c;
}
void free_CSTUNTCPEx(CSTUNTCPEx* connector) { delete connector; }
void STCPXConnect(CSTUNTCPEx*, const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) {}
void STCPXListen(CSTUNTCPEx*, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&) {}

CTcpRelayConnection* alloc_CTcpRelayConnection(uv_loop_t*) { return new (std::nothrow) CTcpRelayConnection; }
void free_CTcpRelayConnection(CTcpRelayConnection* connector) { delete connector; }
void RelayXConnect(CTcpRelayConnection*, const InetAddress*, const std::string&, const std::string&, void*,
                   ReliableClientReadyCB) {}
void RelayXListen(CTcpRelayConnection*, const InetAddress*, const std::string&, void*, ReliableClientReadyCB) {}
uint8_t isRelayConnected(const CTcpRelayConnection* connector) { return connector->connected; }
ReliableClientPtr moveRelayReliableClient(CTcpRelayConnection* connector) { return std::move(connector->link); }

}  // namespace velmor
