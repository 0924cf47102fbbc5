// The client's control link: its loop thread and wake-up, the launch check, the packet dispatch,
// the NIC exchange, the connect request, the answering side of the set-up and the tunnel.
#include "conn_client.h"

#include <new>

#include "conn_host.h"
#include "control_records.h"
#include "instance_registry.h"
#include "kit_util.h"
#include "uv_helpers.h"
#include "write_log.h"

namespace velmor {
namespace {

constexpr int kThreadPosition = 142;

void hand_over(CConnClient* c, int32_t code) {
  P2PResultValue v;
  v.code = code;
  set_future_value(&c->result, v);
}

// A loop stopped before its first result still releases the thread waiting in the start.
void hand_over_if_none(CConnClient* c, int32_t code) {
  bool set;
  {
    std::lock_guard<std::mutex> lock(c->result.mutex);
    set = c->result.set;
  }
  if (!set) hand_over(c, code);
}

void send_text(CConnClient* c, uint32_t command, const std::string& text) {
  if (c->control) SendBasePacket(c->control.get(), command, static_cast<uint32_t>(text.size()), text.data());
}

void on_wake(uv_async_t* handle) {
  auto* c = static_cast<CConnClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (!c) return;
  std::vector<std::function<void(CConnClient*)>> tasks;
  {
    std::lock_guard<std::mutex> lock(c->wakeMutex);
    tasks.swap(c->posted);
  }
  for (auto& t : tasks) t(c);
  if (c->stopRequested.load()) uv_stop(&c->loop);
}

void launch_check(void* context) {
  auto* c = static_cast<CConnClient*>(context);
  if (!c->connected) hand_over(c, kClientConnectTimeout);
}

void on_control_connect(void* context, CTCPClient*) {
  auto* c = static_cast<CConnClient*>(context);
  send_text(c, CMD_CONN_REG_CLIENT, c->params->ConnClientID);
}

// 104: the server list becomes the set-up parameters (a second 104 replaces them); 119 follows.
void on_registered(CConnClient* c, const uint8_t* payload, uint32_t length) {
  ServerAddressList list = UnpackServerAddressList(payload, length);
  P2PParamPtr p = alloc_p2pparam();
  if (!p) return;
  const auto& a = list.address;
  const CConnInstanceParam& q = *c->params;
  SetP2PServerParam(p.get(), q.ConnClientID, a[0], a[0], a[1], a[2], a[3], a[4], q.ConndIP, q.ConndPort, q.RelayIP,
                    q.RelayPort);
  p->TargetNIC = 1;
  p->LocalIPs = c->localIPs;
  c->setupParams = std::move(p);
  NicInfo nic;
  nic.sid = q.SessionID;
  nic.version = GetKitVersion();
  nic.connClientId = q.ConnClientID;
  nic.ipCount = static_cast<uint32_t>(GetFilterLocalIPList(3).size());
  nic.connectionTypes = Config_GetP2PConnectionTypeConfig();
  nic.timeout = c->timeout;
  auto record = PackNicInfo(nic);
  if (c->control) SendBasePacket(c->control.get(), CMD_CONN_REG_NIC, kNicInfoSize, record.data());
}

void on_tunnel_down(void* context, BaseReliableClient*) {
  auto* c = static_cast<CConnClient*>(context);
  uv_stop(&c->loop);
  if (c->disconnectCB && c->tunnel) c->disconnectCB(c->callbackContext, GetP2PTunnelInfomation(c->tunnel.get()));
}

void on_setup_success(void* user, ConnTunnelServer* setup) {
  auto* c = static_cast<CConnClient*>(user);
  ConnTunnel* t = alloc_ConnTunnel(&c->loop, setup);
  if (t) {
    c->tunnel.reset();
    c->tunnel.reset(alloc_CP2PProxy(&c->loop, t, on_tunnel_down, c));
  }
  c->setup.reset();
}

void on_setup_failure(void* user, ConnTunnelServer*) {
  auto* c = static_cast<CConnClient*>(user);
  WriteLog(0, "[CConnClient][checkRegServer] Cannot create connection between host and client");
  hand_over(c, kClientConnectTimeout);
  c->setup.reset();
}

// 120: the host's record; the connect request goes out and the answering side starts listening.
void on_host_nic(CConnClient* c, const uint8_t* payload, uint32_t length) {
  if (!c->setupParams) {
    WriteLog(1, "[CConnClient] host nic ignored: no set-up parameters (no 104, or they went to a set-up)");
    return;
  }
  NicInfo host = UnpackNicInfo(payload, length);
  p2pparam* p = c->setupParams.get();
  p->TargetNIC = static_cast<uint16_t>(host.ipCount);
  p->PeerConnectionTypes = host.connectionTypes;
  auto parts = StringToken(host.version, '.');
  if (parts.size() >= 3)
    for (int i = 0; i < 3; ++i) p->PeerVersion[i] = StringToInt(parts[static_cast<size_t>(i)].c_str());
  const bool kcp = p->PeerVersion[0] >= 4 && GetKitVersionMajor() >= 4;
  p->UDPProtocolType = kcp ? kUDPProtocolQtcp : kUDPProtocolLwip;
  WriteLog(3, "use UDP protocol type %s\n", kcp ? "qtcp" : "lwip");
  WriteLog(5, "[CConnClient] get host nic: %d", p->TargetNIC);
  ConnectRequest r;
  r.sessionId = c->params->SessionID;
  r.connClientId = c->params->ConnClientID;
  r.clientToken = Client_GetConnClientTokenRef().value_or("");
  r.relayIP = c->params->RelayIP;
  r.relayPort = c->params->RelayPort;
  auto request = PackConnectRequest(r);
  if (c->control) SendBasePacket(c->control.get(), CMD_CONN_CONN_NOTIFY_HOST, kConnectRequestSize, request.data());
  c->setup.reset();
  c->setup.reset(alloc_ConnTunnelServer(&c->loop, std::move(c->setupParams), nullptr, nullptr));
  if (!c->setup) return;
  tryListen(c->setup.get(), static_cast<int32_t>(c->timeout), on_setup_success, on_setup_failure, c);
}

void end_of_loop(void* context) {
  auto* c = static_cast<CConnClient*>(context);
  {
    std::lock_guard<std::mutex> lock(c->wakeMutex);
    uv_close_handle(c->wake);
    c->wake = nullptr;
    c->posted.clear();
  }
  c->launchTimer.reset();
  c->setup.reset();
  c->tunnel.reset();
  c->control.reset();
  hand_over_if_none(c, kClientConnectTimeout);
}

void thread_proc(CConnClient* c) {
  WriteLog(3, "[CConnClient][ThreadProcInvokeConnClient][%d] param=%s\n", kThreadPosition,
           DumpConnParam(c->params.get()).c_str());
  uv_loop_init(&c->loop);
  c->loop.data = c;
  {
    std::lock_guard<std::mutex> lock(c->wakeMutex);
    c->wake = new_uv_handle<uv_async_t>();
    if (c->wake) {
      uv_async_init(&c->loop, c->wake, on_wake);
      uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(c->wake), c);
    }
  }
  c->control.reset(createNewTCPClient(&c->loop, 0));
  if (c->control) {
    setPacketHandler(c->control.get(), DealWithClientPacket, c);
    setOnConnectCB(c->control.get(), on_control_connect, c);
    auto server = alloc_InetAddressByIPPort(c->params->ConndIP.c_str(), c->params->ConndPort);
    if (server) ConnectUV(c->control.get(), server.get());
  }
  c->launchTimer.reset(alloc_timer(&c->loop));
  if (c->launchTimer) {
    setTimerCB(c->launchTimer.get(), launch_check, c);
    timer_start(c->launchTimer.get(), c->timeout + kClientCheckDelayMs, kClientCheckEveryMs);
  }
  if (c->stopRequested.load()) uv_stop(&c->loop);
  uv_run_enhance(&c->loop, end_of_loop, c);
}

}  // namespace

CConnClient::~CConnClient() {
  if (thread.joinable()) thread.join();
}

CConnClient* alloc_CConnClient(std::unique_ptr<CConnInstanceParam> params) {
  if (!params) return nullptr;
  auto* c = new (std::nothrow) CConnClient;
  if (!c) return nullptr;
  c->params = std::move(params);
  init_future(&c->result);
  return c;
}

void StartConnClient(P2PResultValue* result, CConnClient* client, uint32_t timeoutMs, ClientDisconnectCB disconnect,
                     ClientSecondCB second, void* context) {
  client->timeout = timeoutMs;
  client->disconnectCB = disconnect;
  client->secondCB = second;
  client->callbackContext = context;
  client->thread = std::thread(thread_proc, client);
  *result = get_future_value(&client->result);
}

void Stop_ConnClient(CConnClient* client) {
  if (!client) return;
  std::lock_guard<std::mutex> lock(client->wakeMutex);
  client->stopRequested.store(true);
  if (client->wake) uv_async_send(client->wake);
}

void free_CConnClient(CConnClient* client) {
  if (!client) return;
  if (client->thread.joinable()) client->thread.join();
  free_future(&client->result);
  delete client;
}

bool PostToConnClient(CConnClient* client, std::function<void(CConnClient*)> task) {
  std::lock_guard<std::mutex> lock(client->wakeMutex);
  if (!client->wake) return false;
  client->posted.push_back(std::move(task));
  uv_async_send(client->wake);
  return true;
}

void DealWithClientPacket(void* context, BaseReliableClient*, CBasePacket* packet) {
  auto* c = static_cast<CConnClient*>(context);
  const uint32_t cmd = GetPktCommandID(packet);
  const int id = static_cast<int>(cmd);
  switch (cmd) {
    case CMD_CONN_REG_CLIENT_RSP:
      WriteLog(3, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_RSP cmdid=%d", id);
      on_registered(c, GetPktData(packet), GetPktLength(packet));
      break;
    case CMD_CONN_REG_CLIENT_FAIL_RSP:
      WriteLog(0, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_FAIL_RSP cmdid=%d", id);
      break;
    case CMD_CONN_CONN_RSP:
      WriteLog(3, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_CONN_RSP cmdid=%d", id);
      c->connected = 1;
      send_text(c, CMD_CONN_CLIENT_CONNECTED, c->params->ConnClientID);
      hand_over(c, kClientOK);
      break;
    case CMD_CONN_CONN_FAIL_RSP:
      WriteLog(3, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_CONN_FAIL_RSP cmdid=%d", id);
      hand_over(c, kClientConnectFail);
      break;
    case CMD_CONN_CLIENT_CONNECTED_RSP:
      WriteLog(3, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_RSP cmdid=%d", id);
      break;
    case CMD_CONN_CLIENT_CONNECTED_FAIL_RSP:
      WriteLog(0, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_CLIENT_FAIL_RSP cmdid=%d", id);
      c->control.reset();
      break;
    case CMD_CONN_REG_NIC_CLIENT_RSP:
      WriteLog(3, "[CConnClient][DealWithRecvConnHostRsp][<] CMD_CONN_REG_NIC_CLIENT_RSP cmdid=%d", id);
      on_host_nic(c, GetPktData(packet), GetPktLength(packet));
      break;
    case CMD_CONN_REG_NIC_FAIL_RSP:
      WriteLog(0, "[CConnClient][DealWithRegClientRspPacket][<] CMD_CONN_REG_NIC_FAIL_RSP cmdid=%d", id);
      hand_over(c, kClientConnectFail);
      break;
    default:
      break;
  }
}

const TunnelInfo* GetTunnelInfomation(CConnClient* client) {
  return client && client->tunnel ? GetP2PTunnelInfomation(client->tunnel.get()) : nullptr;
}

void AddClientPortMapping(int32_t* result, CConnClient* client, uint16_t localPort, uint16_t remotePort) {
  if (!client->tunnel) {
    WriteLog(0, "[CConnClient][AddClientPortMapping] No connection");
    *result = kClientNoTunnel;
    return;
  }
  CreateProxyPortMapping(result, client->tunnel.get(), localPort, remotePort);
}

void DeleteClientPortMapping(int32_t* result, CConnClient* client, uint16_t localPort) {
  if (!client->tunnel) {
    WriteLog(0, "[CConnClient][DeleteClientPortMapping] No connection");
    *result = kClientNoTunnel;
    return;
  }
  DeleteProxyPortMapping(result, client->tunnel.get(), localPort);
}

void InstallConnInstanceOps() {
  InstanceOps ops;
  ops.stopHost = [](CConnHost* h) {
    Stop_ConnHost(h);
    free_CConnHost(h);
  };
  ops.stopClient = [](CConnClient* c) {
    Stop_ConnClient(c);
    free_CConnClient(c);
  };
  ops.clientTunnel = GetTunnelInfomation;
  SetInstanceOps(GetP2PInstanceUtil(), ops);
}

}  // namespace velmor
