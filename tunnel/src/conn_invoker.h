// The tunnel kit's public interface: register the gateway as a host with the rendezvous service,
// hear of tunnels, forward ports over them, close them, ask whether the host is still known, and
// the client side of the same. Every operation runs on the caller's thread; an instance's own work
// runs on its loop thread. Also owns host.json and client.json in the configuration directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conn_client.h"
#include "conn_host.h"
#include "p2p_result.h"
#include "tunnel_info.h"

namespace velmor {

enum P2PResultCode : int32_t {
  kP2PSuccess = 0,
  kRdzUnknownFormat = 1001,
  kRdzUnknownRole = 1002,
  kRdzInvalidSID = 1003,
  kRdzNoWoxServer = 1004,
  kRdzHostNotRegistered = 1005,
  kRdzUnknownInfo = 1006,
  kHostRdzError = 2000,
  kHostRegTimeout = 2001,
  kHostRegFail = 2002,
  kHostSIDNotRegistered = 2003,
  kHostSIDRegistered = 2004,
  kHostTunnelMissing = 2005,
  kHostPortUsed = 2006,
  kHostPortNotMapped = 2007,
  kHostPortNotListened = 2008,
  kHostNoConfigFile = 2009,
  kHostOutOfMemory = 2010,
  kClientRdzError = 3000,
  kClientTimeout = 3001,
  kClientFail = 3002,
  kClientIDUnknown = 3003,
  kClientExists = 3004,
  kClientTunnelMissing = 3005,
  kClientPortUsed = 3006,
  kClientPortNotMapped = 3007,
  kClientPortNotListened = 3008,
  kClientNoConfigFile = 3009,
  kClientOutOfMemory = 3010,
  kLanRunning = 4002,
  kLanOutOfMemory = 4003,
};

// Where the kit finds the servers it is sent to, and whom it trusts. The ports are fixed at 443
// on the board; tests point them elsewhere.
struct ConnInvokerSettings {
  uint16_t rendezvousPort = 443;
  uint16_t controlPort = 443;
  uint16_t relayPort = 443;
  std::string caFile;  // "" = the system store
  // The local addresses the connectors work from; none: the machine's own (tests: 127.0.0.1).
  std::optional<std::vector<std::string>> localIPs;
};
void ConnInvoker_SetSettings(const ConnInvokerSettings& settings);
ConnInvokerSettings ConnInvoker_GetSettings();

// Sets only the code.
void SetResultValue(P2PResultValue* result, int32_t code);

P2PResultValue ConnInvoker_setConfigPath(const char* directory);
P2PResultValue ConnInvoker_SetP2PConnectionTypeConfig(int32_t mask);

// Blocks for the rendezvous request (at most 10 s) and the launch (at most 5 s); time-outs below
// 1000 ms count as 1000. The callbacks run on the host's loop thread with `context`.
P2PResultValue ConnInvoker_StartConnHost(const char* sid, const char* server, int32_t timeoutMs,
                                         HostConnectCB connectCB, HostNotifyCB notifyCB, void* context = nullptr);
// Waits for the host's loop thread: never from the host's own callbacks.
P2PResultValue ConnInvoker_StopConnHost(const char* sid);
// 1 while the rendezvous server answers "0" for the SID in role "client", else 0.
uint32_t ConnInvoker_ConnHostOnline(const char* sid, const char* server);
// From any thread; from another than the host's loop thread the work is handed to it and waited
// for (bounded).
P2PResultValue ConnInvoker_AddHostPortMapping(const char* sid, const char* serverId, uint16_t localPort,
                                              uint16_t remotePort);
P2PResultValue ConnInvoker_DeleteHostPortMapping(const char* sid, const char* serverId, uint16_t localPort);
// A copy taken on the loop thread; all zero when unknown, for port 0, or once the loop has ended.
TunnelInfo ConnInvoker_GetP2PTunnelInfomationByPort(const char* sid, uint16_t port);
// Hands the close to the loop thread and returns at once.
void ConnInvoker_StopHostConnectedClinet(const char* sid, const char* serverId);

// Hands the opening of a gated tunnel's held connections to the loop thread and returns at once.
void ConnInvoker_ReleaseHostTunnel(const char* sid, const char* serverId);

// The result's text holds the new client id, whatever the code.
P2PResultValue ConnInvoker_StartConnClient(const char* sid, const char* server, int32_t timeoutMs,
                                           ClientDisconnectCB disconnectCB, ClientSecondCB secondCB,
                                           void* context = nullptr);
P2PResultValue ConnInvoker_StopConnClient(const char* clientId);
TunnelInfo ConnInvoker_GetClientTunnelInfomation(const char* clientId);
P2PResultValue ConnInvoker_AddClientPortMapping(const char* clientId, uint16_t localPort, uint16_t remotePort);
P2PResultValue ConnInvoker_DeleteClientPortMapping(const char* clientId, uint16_t localPort);

// A constant text, never released.
const char* ConnInvoker_PrintErrorCode(P2PResultValue result);
// "4.1.2"; prints the build date and time at every call.
const char* ConnInvoker_getVersion();
std::string ConnInvoker_GetHostVersion(const char* id, const char* server);
const char* ConnInvoker_SetDeviceInfo(const char* id, const char* server, const char* deviceType,
                                      const char* deviceName, const char* serialNum, const char* hardwareVersion,
                                      const char* softwareVersion);

// The LAN discovery responder's slot (main thread only).
P2PResultValue ConnInvoker_StartHostLAN(const char* sid);
void ConnInvoker_StopLan();

// Role 0 host.json, 1 client.json: created with the defaults when missing or empty, a client
// token added when missing; false when the file is not JSON (it is left alone).
bool parseConfigureFile(int role);
// 36 capital letters from /dev/urandom in groups 8-4-4-4-12 joined by "-".
std::string GenConnClientToken();
// The configuration directory as set ("./" before any call).
std::string ConnInvoker_GetConfigPath();

}  // namespace velmor
