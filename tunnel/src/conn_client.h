// The client role of the tunnel kit: registers under its own tunnel server id with the control
// server, exchanges NIC records with a host through it, sends the connect request and runs the
// answering side of the tunnel set-up; the tunnel that comes up is wrapped in a port-forwarding
// proxy on which local ports are mapped to the host's services. One thread runs one libuv loop per
// client; other threads reach it through Stop_ConnClient and PostToConnClient, which wake the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <uv.h>

#include "conn_tunnel_setup.h"
#include "future.h"
#include "instance_param.h"
#include "kit_timer.h"
#include "p2p_proxy.h"
#include "tcp_client.h"

namespace velmor {

enum ClientResult : int32_t {
  kClientOK = 0,
  kClientConnectTimeout = 3001,
  kClientConnectFail = 3002,
  kClientNoTunnel = 3005,
};

constexpr uint64_t kClientCheckDelayMs = 10000;  // after the time-out
constexpr uint64_t kClientCheckEveryMs = 1000;

using ClientDisconnectCB = void (*)(void* context, const TunnelInfo* info);
using ClientSecondCB = void (*)(void* context);

struct ConnTunnelServerDeleter {
  void operator()(ConnTunnelServer* t) const { free_ConnTunnelServer(t); }
};
using ConnTunnelServerPtr = std::unique_ptr<ConnTunnelServer, ConnTunnelServerDeleter>;

struct CConnClient {
  CConnClient() = default;
  CConnClient(const CConnClient&) = delete;
  CConnClient& operator=(const CConnClient&) = delete;
  ~CConnClient();

  uv_loop_t loop;
  ClientDisconnectCB disconnectCB = nullptr;
  ClientSecondCB secondCB = nullptr;  // stored, never called
  void* callbackContext = nullptr;
  ConnTunnelServerPtr setup;
  ProxyPtr tunnel;
  std::thread thread;
  uint8_t connected = 0;
  TimerPtr launchTimer;
  uint32_t timeout = 0;
  std::unique_ptr<CConnInstanceParam> params;
  P2PParamPtr setupParams;
  TCPClientPtr control;
  future result;
  // The local addresses the connectors use; none: the machine's own.
  std::optional<std::vector<std::string>> localIPs;

  // Cross-thread wake-up, made on the loop thread; guarded by wakeMutex.
  std::mutex wakeMutex;
  uv_async_t* wake = nullptr;
  std::atomic<bool> stopRequested{false};
  std::vector<std::function<void(CConnClient*)>> posted;  // guarded by wakeMutex
};

CConnClient* alloc_CConnClient(std::unique_ptr<CConnInstanceParam> params);
// Starts the client's thread and blocks until its first result: 0, 3001 or 3002.
void StartConnClient(P2PResultValue* result, CConnClient* client, uint32_t timeoutMs, ClientDisconnectCB disconnect,
                     ClientSecondCB second, void* context);
// Any thread: the loop stops at once (through the client's wake-up).
void Stop_ConnClient(CConnClient* client);
void free_CConnClient(CConnClient* client);
// Loop thread only (or posted).
const TunnelInfo* GetTunnelInfomation(CConnClient* client);
void AddClientPortMapping(int32_t* result, CConnClient* client, uint16_t localPort, uint16_t remotePort);
void DeleteClientPortMapping(int32_t* result, CConnClient* client, uint16_t localPort);
// Any thread: runs `task` on the loop thread; false when the loop is not running.
bool PostToConnClient(CConnClient* client, std::function<void(CConnClient*)> task);

// The packet dispatch of the control link (context: the client).
void DealWithClientPacket(void* client, BaseReliableClient* link, CBasePacket* packet);

// Installs the registry's hooks for hosts and clients: stop then free, the client's tunnel record.
void InstallConnInstanceOps();

}  // namespace velmor
