// Parameters of one host or client instance, and the process-wide values every instance shares:
// the connection-type mask and what host.json and client.json fix (Diffie-Hellman values, client
// token). The private values are never logged.
#pragma once

#include <cstdint>
#include <jansson.h>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

// Connector bits of the connection-type mask.
enum P2PConnectionType : uint32_t {
  kConnDirectTCP = 1,
  kConnStunTCP = 2,
  kConnStunUDP = 4,
  kConnRelay = 8,
};

struct CConnInstanceParam {
  std::string ConnClientID;
  std::string SessionID;
  std::string ConndIP;
  uint16_t ConndPort = 0;
  std::string RelayIP;
  uint16_t RelayPort = 0;
};

std::unique_ptr<CConnInstanceParam> alloc_CConnInstanceParam();
void free_CConnInstanceParam(std::unique_ptr<CConnInstanceParam>& params);
void SetConnHostParam(CConnInstanceParam* p, const std::string& sid, const std::string& ip, uint16_t port);
void SetConnClientParam(CConnInstanceParam* p, const std::string& sid, const std::string& clientId,
                        const std::string& ip, uint16_t port, const std::string& relayIP, uint16_t relayPort);
std::string DumpConnParam(const CConnInstanceParam* p);

uint32_t Config_GetP2PConnectionTypeConfig();
// 0..15 is stored (and the files stop setting it): 1; anything else changes nothing: 0.
int Config_SetP2PConnectionTypeConfig(int32_t mask);
// Read the parsed host.json / client.json; a missing or non-text value reads 0. Return 1.
int Host_parseJSONObject(const json_t* root);
int Client_parseJSONObject(const json_t* root);
void Host_GetFixedKey(int64_t* G, int64_t* P, int64_t* a);
int64_t Client_GetInt64b();
// The token of client.json; none before one was read.
std::optional<std::string> Client_GetConnClientTokenRef();

// Back to the values at program start (for tests of the process-wide state).
void ResetInstanceConfig();

}  // namespace velmor
