// Tunnel set-up parameters.
#include "p2p_param.h"

#include <new>

#include "kit_util.h"

namespace velmor {

P2PParamPtr alloc_p2pparam() { return P2PParamPtr(new (std::nothrow) p2pparam); }

void SetP2PClientParam(p2pparam* p, const std::string& p2pclientid, const std::string& p2pserverid,
                       const std::string& stunTCPShuntIP, const std::string& stunTCPIP1, const std::string& stunTCPIP2,
                       const std::string& shuntIP, const std::string& stunIP1, const std::string& stunIP2,
                       const std::string& directIP, uint16_t directPort, const std::string& relayIP, uint16_t relayPort) {
  SetP2PServerParam(p, p2pserverid, stunTCPShuntIP, stunTCPIP1, stunTCPIP2, shuntIP, stunIP1, stunIP2, directIP,
                    directPort, relayIP, relayPort);
  p->p2pclientid = p2pclientid;
}

void SetP2PServerParam(p2pparam* p, const std::string& p2pserverid, const std::string& stunTCPShuntIP,
                       const std::string& stunTCPIP1, const std::string& stunTCPIP2, const std::string& shuntIP,
                       const std::string& stunIP1, const std::string& stunIP2, const std::string& directIP,
                       uint16_t directPort, const std::string& relayIP, uint16_t relayPort) {
  p->p2pclientid.clear();
  p->p2pserverid = p2pserverid;
  p->StunTCPShuntIP = stunTCPShuntIP;
  p->StunTCPIP1 = stunTCPIP1;
  p->StunTCPIP2 = stunTCPIP2;
  p->ShuntIP = shuntIP;
  p->StunIP1 = stunIP1;
  p->StunIP2 = stunIP2;
  p->DirectIP = directIP;
  p->DirectPort = directPort;
  p->RelayIP = relayIP;
  p->RelayPort = relayPort;
}

P2PParamPtr dup_p2pparam(const p2pparam* p) {
  P2PParamPtr copy = alloc_p2pparam();
  if (!copy) return nullptr;
  try {
    SetP2PClientParam(copy.get(), p->p2pclientid, p->p2pserverid, p->StunTCPShuntIP, p->StunTCPIP1, p->StunTCPIP2,
                      p->ShuntIP, p->StunIP1, p->StunIP2, p->DirectIP, 0, p->RelayIP, 0);
    copy->LocalIPs = p->LocalIPs;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  copy->TargetNIC = p->TargetNIC;
  return copy;
}

void free_p2ppram(P2PParamPtr& p) { p.reset(); }

std::string DumpP2PParam(const p2pparam* p) {
  return "p2pserverid = " + p->p2pserverid + ", StunTCPShuntIP = " + p->StunTCPShuntIP +
         ", StunTCPIP1 = " + p->StunTCPIP1 + ", StunTCPIP2 = " + p->StunTCPIP2 + ", ShuntIP = " + p->ShuntIP +
         ", StunIP1 = " + p->StunIP1 + ", StunIP2 = " + p->StunIP2;
}

std::vector<std::string> GetInstanceLocalIPList(const std::optional<std::vector<std::string>>& given) {
  return given ? *given : GetFilterLocalIPList(3);
}

}  // namespace velmor
