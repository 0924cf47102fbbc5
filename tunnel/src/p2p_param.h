// The parameters of one tunnel set-up, filled by the control link: both P2P ids, the servers each
// connector talks to, what the peer announced (NIC count, kit version, allowed connectors), and the
// local addresses the instance works from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// Streams over a punched UDP path.
enum UDPProtocol : uint32_t { kUDPProtocolLwip = 0, kUDPProtocolQtcp = 1 };

struct p2pparam {
  std::string p2pclientid;
  std::string p2pserverid;
  std::string StunTCPShuntIP;
  std::string StunTCPIP1;
  std::string StunTCPIP2;
  std::string ShuntIP;
  std::string StunIP1;
  std::string StunIP2;
  std::string DirectIP;
  uint16_t DirectPort = 0;
  std::string RelayIP;
  uint16_t RelayPort = 0;
  uint16_t TargetNIC = 0;
  uint32_t PeerVersion[3] = {};
  uint32_t UDPProtocolType = kUDPProtocolLwip;
  uint32_t PeerConnectionTypes = 0;
  // The local IPv4 addresses the connectors listen on and connect from; none: the machine's own
  // (every interface address but loopback).
  std::optional<std::vector<std::string>> LocalIPs;
};

using P2PParamPtr = std::unique_ptr<p2pparam>;

P2PParamPtr alloc_p2pparam();
void SetP2PClientParam(p2pparam* p, const std::string& p2pclientid, const std::string& p2pserverid,
                       const std::string& stunTCPShuntIP, const std::string& stunTCPIP1, const std::string& stunTCPIP2,
                       const std::string& shuntIP, const std::string& stunIP1, const std::string& stunIP2,
                       const std::string& directIP, uint16_t directPort, const std::string& relayIP, uint16_t relayPort);
// The same with an empty p2pclientid.
void SetP2PServerParam(p2pparam* p, const std::string& p2pserverid, const std::string& stunTCPShuntIP,
                       const std::string& stunTCPIP1, const std::string& stunTCPIP2, const std::string& shuntIP,
                       const std::string& stunIP1, const std::string& stunIP2, const std::string& directIP,
                       uint16_t directPort, const std::string& relayIP, uint16_t relayPort);
// The ten texts, TargetNIC and the local addresses; what a tunnel keeps of its set-up.
P2PParamPtr dup_p2pparam(const p2pparam* p);
void free_p2ppram(P2PParamPtr& p);
std::string DumpP2PParam(const p2pparam* p);

// The given local addresses, or the machine's own when none were given.
std::vector<std::string> GetInstanceLocalIPList(const std::optional<std::vector<std::string>>& given);

}  // namespace velmor
