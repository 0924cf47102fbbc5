// The record of one open tunnel as the kit hands it to the agent (772 bytes on the wire of the
// connect result): connector bit, the host end's id, the tunnel's server id, the peer's address.
#pragma once

#include <cstdint>

namespace velmor {

struct TunnelInfo {
  uint32_t m_nP2PType = 0;
  char m_strP2PClientID[256] = {};
  char m_strP2PServerID[256] = {};
  char m_strPeerAddress[256] = {};
};

}  // namespace velmor
