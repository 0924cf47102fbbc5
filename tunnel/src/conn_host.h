// The host role of the tunnel kit: registers under its SID with the control server, keeps the
// registration alive, answers the server's NIC requests, starts a tunnel attempt for every client
// the server announces and keeps the tunnels that come up, each wrapped in a port-forwarding proxy.
// One thread runs one libuv loop per host; every packet, timer and callback runs there. Other
// threads reach it only through Stop_ConnHost and PostStopClinetConnection, which wake the loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <uv.h>

#include "conn_tunnel_setup.h"
#include "control_records.h"
#include "future.h"
#include "instance_param.h"
#include "kit_timer.h"
#include "p2p_proxy.h"
#include "tcp_client.h"

namespace velmor {

enum HostResult : int32_t {
  kHostOK = 0,
  kHostRegisterTimeout = 2001,
  kHostRegisterFail = 2002,
  kHostNoTunnel = 2005,
};

constexpr uint64_t kLaunchTimeoutMs = 5000;
constexpr uint64_t kLivenessDelayMs = 10000;  // after the time-out
constexpr uint64_t kLivenessEveryMs = 3000;
constexpr double kServerLostSeconds = 90.0;
constexpr uint64_t kAliveEveryMs = 30000;
constexpr uint32_t kConnectMarginMs = 300;
// An announced client time-out below the margin counts as the least a kit client announces.
constexpr uint32_t kLeastClientTimeoutMs = 1000;
// NIC records kept while their connect notifications are awaited; the oldest goes first.
constexpr size_t kMaxNicRecords = 32;
// How long the deregistration may take to leave before the control link closes.
constexpr uint64_t kDeregisterFlushMs = 1000;

using HostConnectCB = void (*)(void* context, const TunnelInfo* info);
using HostNotifyCB = void (*)(void* context, const char* text);

struct ConnTunnelClientDeleter {
  void operator()(ConnTunnelClient* t) const { free_ConnTunnelClient(t); }
};
using ConnTunnelClientPtr = std::unique_ptr<ConnTunnelClient, ConnTunnelClientDeleter>;

struct CConnHost {
  CConnHost() = default;
  CConnHost(const CConnHost&) = delete;
  CConnHost& operator=(const CConnHost&) = delete;
  ~CConnHost();

  std::string m_strSessionID;
  std::thread thread;
  std::vector<ConnTunnelClientPtr> pending;
  std::vector<ProxyPtr> tunnels;
  uint32_t timeout = 0;
  double lastAlive = 0;  // seconds on the kit's clock
  uv_loop_t loop;
  TimerPtr aliveTimer;
  TimerPtr launchTimer;
  TimerPtr livenessTimer;
  std::unique_ptr<CConnInstanceParam> params;
  HostConnectCB connectCB = nullptr;
  HostNotifyCB notifyCB = nullptr;
  void* callbackContext = nullptr;
  TCPClientPtr control;
  std::deque<NicInfo> nics;
  future result;
  // The local addresses the connectors use; none: the machine's own.
  std::optional<std::vector<std::string>> localIPs;

  // Cross-thread wake-up, made on the loop thread; guarded by wakeMutex.
  std::mutex wakeMutex;
  uv_async_t* wake = nullptr;
  std::atomic<bool> stopRequested{false};
  std::vector<std::string> postedStops;  // server ids to stop; guarded by wakeMutex
  std::vector<std::function<void(CConnHost*)>> posted;  // tasks for the loop thread; guarded by wakeMutex
  bool stopping = false;                 // loop thread: the end-of-loop clean-up runs
};

CConnHost* alloc_CConnHost(std::unique_ptr<CConnInstanceParam> params, HostConnectCB connectCB, HostNotifyCB notifyCB,
                           void* context);
// Starts the host's thread and blocks until its first result: 0, 2001 or 2002.
void StartConnHost(P2PResultValue* result, CConnHost* host, uint32_t timeoutMs);
// Any thread: the loop stops at once (through the host's wake-up).
void Stop_ConnHost(CConnHost* host);
// Waits for the thread, then frees everything.
void free_CConnHost(CConnHost* host);
// Loop thread only (the connect callback, or posted).
void AddPortMapping(int32_t* result, CConnHost* host, const std::string& serverId, uint16_t localPort,
                    uint16_t remotePort);
void DeletePortMapping(int32_t* result, CConnHost* host, const std::string& serverId, uint16_t localPort);
void StopClinetConnection(CConnHost* host, const std::string& serverId);
// Loop thread: opens the gate of the tunnel with that server id.
void ReleaseHostTunnel(CConnHost* host, const std::string& serverId);
const TunnelInfo* CConnHost_GetP2PTunnelInfomationByPort(CConnHost* host, uint16_t port);
// Any thread: StopClinetConnection on the loop thread.
void PostStopClinetConnection(CConnHost* host, const std::string& serverId);
// Any thread: runs `task` on the loop thread; false when the loop is not running. Tasks still
// queued when the loop ends run at its end, after the tunnels are gone.
bool PostToConnHost(CConnHost* host, std::function<void(CConnHost*)> task);

// The packet dispatch of the control link (context: the host).
void DealWithHostPacket(void* host, BaseReliableClient* client, CBasePacket* packet);

}  // namespace velmor
