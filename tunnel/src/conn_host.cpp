// The host's control link: start and stop of its loop thread, the three timers, the packet
// dispatch, the NIC exchange, tunnel attempts and tunnels, and the end-of-loop clean-up.
#include "conn_host.h"

#include <chrono>
#include <cstring>
#include <new>

#include "kit_util.h"
#include "uv_helpers.h"
#include "write_log.h"

namespace velmor {
namespace {

constexpr int kThreadPosition = 176;

void hand_over(CConnHost* h, int32_t code) {
  P2PResultValue v;
  v.code = code;
  set_future_value(&h->result, v);
}

double now_seconds(CConnHost* h) { return static_cast<double>(timer_now(&h->loop)) / 1000.0; }

void stop_loop(CConnHost* h) { uv_stop(&h->loop); }

// A loop stopped before its first result still releases the thread waiting in the start.
void hand_over_if_none(CConnHost* h, int32_t code) {
  bool set;
  {
    std::lock_guard<std::mutex> lock(h->result.mutex);
    set = h->result.set;
  }
  if (!set) hand_over(h, code);
}

void send_text(CConnHost* h, uint32_t command, const std::string& text) {
  if (h->control) SendBasePacket(h->control.get(), command, static_cast<uint32_t>(text.size()), text.data());
}

void on_wake(uv_async_t* handle) {
  auto* h = static_cast<CConnHost*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (!h) return;
  std::vector<std::string> stops;
  std::vector<std::function<void(CConnHost*)>> tasks;
  {
    std::lock_guard<std::mutex> lock(h->wakeMutex);
    stops.swap(h->postedStops);
    tasks.swap(h->posted);
  }
  for (const auto& id : stops) StopClinetConnection(h, id);
  for (auto& t : tasks) t(h);
  if (h->stopRequested.load()) stop_loop(h);
}

void check_reg_server(void* context) {
  auto* h = static_cast<CConnHost*>(context);
  WriteLog(0, "[CConnHost][checkRegServer] launch timeout");
  stop_loop(h);
  hand_over(h, kHostRegisterTimeout);
}

void server_lost(CConnHost* h) {
  if (h->notifyCB)
    h->notifyCB(h->callbackContext, h->tunnels.empty()
                                        ? "1, host disconnect to wox server, and no client connection"
                                        : "2, host disconnect to wox server, but still have client connection");
  hand_over(h, kHostRegisterFail);
  stop_loop(h);
}

void on_control_lost(void* context, BaseReliableClient*) { server_lost(static_cast<CConnHost*>(context)); }

void check_liveness(void* context) {
  auto* h = static_cast<CConnHost*>(context);
  if (now_seconds(h) - h->lastAlive > kServerLostSeconds) server_lost(h);
}

void send_alive(void* context) { send_text(static_cast<CConnHost*>(context), CMD_CONN_HOST_ALIVE, ""); }

void on_control_connect(void* context, CTCPClient*) {
  auto* h = static_cast<CConnHost*>(context);
  send_text(h, CMD_CONN_REG_HOST, h->params ? h->params->SessionID : "");
}

void on_registered(CConnHost* h) {
  hand_over(h, kHostOK);
  WriteLog(3, "[CConnHost][%d] Init ok evtResult.signal() strInstanceID =%s", kThreadPosition,
           h->m_strSessionID.c_str());
  if (h->launchTimer) timer_stop(h->launchTimer.get());
  // A second 101 restarts the alive timer rather than adding one.
  if (!h->aliveTimer) {
    h->aliveTimer.reset(alloc_timer(&h->loop));
    if (h->aliveTimer) setTimerCB(h->aliveTimer.get(), send_alive, h);
  }
  if (h->aliveTimer) timer_start(h->aliveTimer.get(), 0, kAliveEveryMs);
  h->lastAlive = now_seconds(h);
}

// 121: keep the client's record, answer with the host's own.
void set_host_nic(CConnHost* h, const uint8_t* payload, uint32_t length) {
  NicInfo client = UnpackNicInfo(payload, length);
  WriteLog(6, "[CConnHost][ParseClientNIC] client nic: %d, timeout:%d, nConfig:%d", static_cast<int>(client.ipCount),
           static_cast<int>(client.timeout), static_cast<int>(client.connectionTypes));
  WriteLog(3, "clientID:%s", client.connClientId.c_str());
  if (h->nics.size() >= kMaxNicRecords) h->nics.pop_front();
  h->nics.push_back(client);
  NicInfo answer;
  answer.sid = h->m_strSessionID;
  answer.version = GetKitVersion();
  answer.connClientId = client.connClientId;
  answer.ipCount = static_cast<uint32_t>(GetFilterLocalIPList(3).size());
  answer.connectionTypes = Config_GetP2PConnectionTypeConfig();
  answer.timeout = 0;
  WriteLog(6, "[%s] host->m_strSessionID %s", "setHostNic", h->m_strSessionID.c_str());
  auto record = PackNicInfo(answer);
  if (h->control) SendBasePacket(h->control.get(), CMD_CONN_NOTIFY_HOST_NIC_RSP, kNicInfoSize, record.data());
}

void remove_pending(CConnHost* h, ConnTunnelClient* attempt) {
  for (auto it = h->pending.begin(); it != h->pending.end(); ++it)
    if (it->get() == attempt) {
      h->pending.erase(it);
      return;
    }
}

void on_tunnel_down(void* context, BaseReliableClient* client) {
  auto* h = static_cast<CConnHost*>(context);
  for (auto it = h->tunnels.begin(); it != h->tunnels.end();) {
    BaseReliableClient* c = getP2PTunnelClient(it->get());
    if (!c) {
      it = h->tunnels.erase(it);
      continue;
    }
    if (c != client) {
      ++it;
      continue;
    }
    ProxyPtr gone = std::move(*it);
    h->tunnels.erase(it);
    const p2pparam* p = getTunnelParam(getTunnel(gone.get()));
    const std::string clientId = p ? p->p2pclientid : "", serverId = p ? p->p2pserverid : "";
    const std::string text = "3, Client " + clientId + " disconnect to Host " + serverId;
    WriteLog(3, "Client %s disconnect to Host %s\n", clientId.c_str(), serverId.c_str());
    if (h->notifyCB) h->notifyCB(h->callbackContext, text.c_str());
    return;
  }
}

void on_connect_success(void* user, ConnTunnelClient* attempt, const uint8_t* record) {
  auto* h = static_cast<CConnHost*>(user);
  WriteLog(6, "[%s][%d]", "onConnectSuccess", 388);
  WriteLog(3, "[PushConnNotifyRspPacket] init a packet cmdid=%d to send queue.", CMD_CONN_CONN_RSP);
  if (h->control) SendBasePacket(h->control.get(), CMD_CONN_CONN_RSP, kConnectResultSize, record);
  ConnTunnel* tunnel = alloc_ConnTunnel(&h->loop, attempt);
  if (tunnel) {
    ProxyPtr proxy(alloc_CP2PProxy(&h->loop, tunnel, on_tunnel_down, h));
    if (proxy) {
      CP2PProxy* p = proxy.get();
      h->tunnels.push_back(std::move(proxy));
      if (h->connectCB) h->connectCB(h->callbackContext, GetP2PTunnelInfomation(p));
    }
  }
  remove_pending(h, attempt);
}

void on_connect_fail(void* user, ConnTunnelClient* attempt, const uint8_t* record) {
  auto* h = static_cast<CConnHost*>(user);
  WriteLog(3, "[PushConnNotifyRspPacket] init a packet cmdid=%d to send queue.", CMD_CONN_CONN_FAIL_RSP);
  if (h->control) SendBasePacket(h->control.get(), CMD_CONN_CONN_FAIL_RSP, kConnectResultSize, record);
  remove_pending(h, attempt);
}

// 106: a client wants the host; start the initiating side of a tunnel set-up towards it.
void recv_conn_notify(CConnHost* h, const uint8_t* payload, uint32_t length) {
  ConnectNotification n = UnpackConnectNotification(payload, length);
  P2PParamPtr p = alloc_p2pparam();
  if (!p) return;
  const auto& a = n.servers.address;
  SetP2PClientParam(p.get(), n.connClientId + "_p2pclient", n.connClientId, a[0], a[0], a[1], a[2], a[3], a[4],
                    h->params->ConndIP, h->params->ConndPort, n.relayIP, n.relayPort);
  p->LocalIPs = h->localIPs;
  for (auto it = h->nics.begin(); it != h->nics.end(); ++it) {
    if (it->connClientId.compare(0, 255, n.connClientId, 0, 255) != 0) continue;
    h->timeout = it->timeout;
    p->TargetNIC = static_cast<uint16_t>(it->ipCount);
    p->PeerConnectionTypes = it->connectionTypes;
    auto parts = StringToken(it->version, '.');
    if (parts.size() >= 3)
      for (int i = 0; i < 3; ++i) p->PeerVersion[i] = StringToInt(parts[static_cast<size_t>(i)].c_str());
    h->nics.erase(it);
    break;
  }
  // The same client again: its old tunnel goes, silently.
  for (auto it = h->tunnels.begin(); it != h->tunnels.end(); ++it)
    if (n.connClientId == GetP2PTunnelInfomation(it->get())->m_strP2PServerID) {
      h->tunnels.erase(it);
      break;
    }
  const bool kcp = p->PeerVersion[0] >= 4;
  p->UDPProtocolType = kcp ? kUDPProtocolQtcp : kUDPProtocolLwip;
  WriteLog(3, "use UDP protocol type %s\n", kcp ? "qtcp" : "lwip");
  ConnTunnelClientPtr attempt(alloc_ConnTunnelClient(&h->loop, std::move(p)));
  if (!attempt) return;
  const uint32_t announced = h->timeout < kConnectMarginMs ? kLeastClientTimeoutMs : h->timeout;
  ConnTunnelClient* t = attempt.get();
  h->pending.push_back(std::move(attempt));
  tryConnect(t, static_cast<int32_t>(announced - kConnectMarginMs), on_connect_success, on_connect_fail, h);
}

void end_of_loop(void* context) {
  auto* h = static_cast<CConnHost*>(context);
  h->stopping = true;
  h->aliveTimer.reset();
  h->launchTimer.reset();
  h->livenessTimer.reset();
  std::vector<std::function<void(CConnHost*)>> tasks;
  {
    std::lock_guard<std::mutex> lock(h->wakeMutex);
    uv_close_handle(h->wake);
    h->wake = nullptr;
    tasks.swap(h->posted);
  }
  if (h->control && isConnected(h->control.get())) {
    DisableReliableClientReading(h->control.get());
    send_text(h, CMD_CONN_DEREG_HOST, h->m_strSessionID);
    // Bounded: a control server that does not read does not hold the host up.
    auto* stream = reinterpret_cast<uv_stream_t*>(getHandle(h->control.get()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeregisterFlushMs);
    while (uv_stream_get_write_queue_size(stream) > 0 && std::chrono::steady_clock::now() < until) {
      uv_run(&h->loop, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  h->control.reset();
  h->pending.clear();
  h->tunnels.clear();
  for (auto& t : tasks) t(h);
  hand_over_if_none(h, kHostRegisterTimeout);
}

void thread_proc(CConnHost* h, uint32_t timeoutMs) {
  uv_loop_init(&h->loop);
  h->loop.data = h;
  h->timeout = timeoutMs;
  {
    std::lock_guard<std::mutex> lock(h->wakeMutex);
    h->wake = new_uv_handle<uv_async_t>();
    if (h->wake) {
      uv_async_init(&h->loop, h->wake, on_wake);
      uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(h->wake), h);
    }
  }
  h->launchTimer.reset(alloc_timer(&h->loop));
  if (h->launchTimer) {
    setTimerCB(h->launchTimer.get(), check_reg_server, h);
    timer_start(h->launchTimer.get(), kLaunchTimeoutMs, 0);
  }
  h->livenessTimer.reset(alloc_timer(&h->loop));
  if (h->livenessTimer) {
    setTimerCB(h->livenessTimer.get(), check_liveness, h);
    timer_start(h->livenessTimer.get(), timeoutMs + kLivenessDelayMs, kLivenessEveryMs);
  }
  h->control.reset(createNewTCPClient(&h->loop, 0));
  if (h->control) {
    setPacketHandler(h->control.get(), DealWithHostPacket, h);
    setDisconnectCB(h->control.get(), on_control_lost, h);
    setOnConnectCB(h->control.get(), on_control_connect, h);
    auto server = alloc_InetAddressByIPPort(h->params->ConndIP.c_str(), h->params->ConndPort);
    if (server) ConnectUV(h->control.get(), server.get());
  }
  // A stop asked before the wake-up existed.
  if (h->stopRequested.load()) stop_loop(h);
  uv_run_enhance(&h->loop, end_of_loop, h);
}

}  // namespace

CConnHost::~CConnHost() {
  if (thread.joinable()) thread.join();
}

CConnHost* alloc_CConnHost(std::unique_ptr<CConnInstanceParam> params, HostConnectCB connectCB, HostNotifyCB notifyCB,
                           void* context) {
  if (!params) return nullptr;
  auto* h = new (std::nothrow) CConnHost;
  if (!h) return nullptr;
  h->m_strSessionID = params->SessionID;
  h->params = std::move(params);
  h->connectCB = connectCB;
  h->notifyCB = notifyCB;
  h->callbackContext = context;
  h->pending.reserve(10);
  h->tunnels.reserve(10);
  init_future(&h->result);
  return h;
}

void StartConnHost(P2PResultValue* result, CConnHost* host, uint32_t timeoutMs) {
  host->thread = std::thread(thread_proc, host, timeoutMs);
  *result = get_future_value(&host->result);
}

void Stop_ConnHost(CConnHost* host) {
  if (!host) return;
  std::lock_guard<std::mutex> lock(host->wakeMutex);
  host->stopRequested.store(true);
  if (host->wake) uv_async_send(host->wake);
}

void free_CConnHost(CConnHost* host) {
  if (!host) return;
  if (host->thread.joinable()) host->thread.join();
  free_future(&host->result);
  delete host;
}

void DealWithHostPacket(void* context, BaseReliableClient*, CBasePacket* packet) {
  auto* h = static_cast<CConnHost*>(context);
  if (h->stopping) return;
  const uint32_t cmd = GetPktCommandID(packet);
  const int id = static_cast<int>(cmd);
  switch (cmd) {
    case CMD_CONN_REG_HOST_RSP:
      WriteLog(3, "[CConnHost][DealWithRegHostRsp][<] CMD_CONN_REG_HOST_RSP packet cmdid=%d", id);
      on_registered(h);
      break;
    case CMD_CONN_REG_HOST_FAIL_RSP:
      WriteLog(0, "[CConnHost][DealWithRegHostRsp][<] CMD_CONN_REG_HOST_FAIL_RSP packet cmdid=%d", id);
      WriteLog(0, "[CConnHost][%d] Init error evtResult.Signal(); strInstanceID=%s", kThreadPosition,
               h->m_strSessionID.c_str());
      hand_over(h, kHostRegisterFail);
      if (h->launchTimer) timer_stop(h->launchTimer.get());
      break;
    case CMD_CONN_CONN_NOTIFY_HOST:
      WriteLog(3, "[CConnHost][RecvConnNotifyHost][<] CMD_CONN_CONN_NOTIFY_HOST packet cmdid=%d", id);
      recv_conn_notify(h, GetPktData(packet), GetPktLength(packet));
      break;
    case CMD_CONN_DEREG_HOST_RSP:
      WriteLog(3, "[CConnHost][DealWithRecvDeRegHostRsp][<] CMD_CONN_DEREG_HOST_RSP packet cmdid=%d", id);
      break;
    case CMD_CONN_DEREG_HOST_FAIL_RSP:
      WriteLog(0, "[CConnHost][DealWithRecvDeRegHostRsp][<] CMD_CONN_DEREG_HOST_FAIL_RSP packet cmdid=%d", id);
      break;
    case CMD_CONN_HOST_ALIVE:
      WriteLog(3, "[CConnHost][DealWithRecvDeRegHostRsp][<] CMD_CONN_HOST_ALIVE packet cmdid=%d", id);
      h->lastAlive = now_seconds(h);
      break;
    case CMD_CONN_NOTIFY_HOST_NIC:
      WriteLog(3, "[CConnHost][DealWithRecvDeRegHostRsp][<] CMD_CONN_NOTIFY_HOST_NIC packet cmdid=%d", id);
      set_host_nic(h, GetPktData(packet), GetPktLength(packet));
      break;
    case CMD_CONN_REG_NIC_FAIL_RSP:
      WriteLog(0, "[CConnHost][DealWithRecvDeRegHostRsp][<] CMD_CONN_REG_NIC_FAIL_RSP packet cmdid=%d", id);
      break;
    case CMD_CONN_NO_MATCH:
      WriteLog(0,
               "[CConnHost][RecvConnNotifyHost][<] CONN_ERROR_HOST_RECV_CONN_NOTIFY_HOST_CMD_NO_MATCH packet cmdid=%d",
               id);
      break;
    default:
      WriteLog(1, "[CConnHost][DealWithRegHostRsp][<] recv unknown packet cmdid=%d", id);
      break;
  }
}

static CP2PProxy* find_tunnel(CConnHost* h, const std::string& serverId) {
  for (const auto& p : h->tunnels)
    if (serverId == GetP2PTunnelInfomation(p.get())->m_strP2PServerID) return p.get();
  return nullptr;
}

void AddPortMapping(int32_t* result, CConnHost* h, const std::string& serverId, uint16_t localPort,
                    uint16_t remotePort) {
  CP2PProxy* p = find_tunnel(h, serverId);
  if (!p) {
    *result = kHostNoTunnel;
    return;
  }
  CreateProxyPortMapping(result, p, localPort, remotePort);
}

void DeletePortMapping(int32_t* result, CConnHost* h, const std::string& serverId, uint16_t localPort) {
  CP2PProxy* p = find_tunnel(h, serverId);
  if (!p) {
    *result = kHostNoTunnel;
    return;
  }
  DeleteProxyPortMapping(result, p, localPort);
}

void StopClinetConnection(CConnHost* h, const std::string& serverId) {
  for (auto it = h->tunnels.begin(); it != h->tunnels.end(); ++it)
    if (serverId == GetP2PTunnelInfomation(it->get())->m_strP2PServerID) {
      h->tunnels.erase(it);
      return;
    }
}

void ReleaseHostTunnel(CConnHost* h, const std::string& serverId) {
  for (const auto& p : h->tunnels)
    if (serverId == GetP2PTunnelInfomation(p.get())->m_strP2PServerID) ReleaseProxyGate(p.get());
}

const TunnelInfo* CConnHost_GetP2PTunnelInfomationByPort(CConnHost* h, uint16_t port) {
  if (!h || port == 0) return nullptr;
  for (const auto& p : h->tunnels)
    if (const TunnelInfo* info = GetP2PTunnelInfomationByPort(p.get(), port)) return info;
  return nullptr;
}

void PostStopClinetConnection(CConnHost* h, const std::string& serverId) {
  std::lock_guard<std::mutex> lock(h->wakeMutex);
  h->postedStops.push_back(serverId);
  if (h->wake) uv_async_send(h->wake);
}

bool PostToConnHost(CConnHost* h, std::function<void(CConnHost*)> task) {
  std::lock_guard<std::mutex> lock(h->wakeMutex);
  if (!h->wake) return false;
  h->posted.push_back(std::move(task));
  uv_async_send(h->wake);
  return true;
}

}  // namespace velmor
