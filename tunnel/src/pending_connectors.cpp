// The UDP hole-punching connector, not built yet: a record without behaviour, calls that start nothing.
#include "pending_connectors.h"

#include <new>

namespace velmor {

CSTUNUDP* alloc_CSTUNUDP(uv_loop_t*, uint32_t protocol) {
  auto* c = new (std::nothrow) CSTUNUDP;
  if (c) c->protocol = protocol;
  return c;
}
void free_CSTUNUDP(CSTUNUDP* connector) { delete connector; }
void SUDPXConnect(CSTUNUDP*, const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&, void*, ReliableClientReadyCB) {}
void SUDPXListen(CSTUNUDP*, const std::string&, const std::string&, const std::string&, const std::string&, void*,
                 ReliableClientReadyCB) {}

}  // namespace velmor
