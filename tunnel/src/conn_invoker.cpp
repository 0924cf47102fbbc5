// The kit API: the rendezvous answer turned into a result code, the configuration files, host and
// client start and stop through the instance registry, and the look-ups and closes that other
// threads hand to an instance's loop thread.
#include "conn_invoker.h"
#include "lan_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <jansson.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "control_records.h"
#include "instance_param.h"
#include "instance_registry.h"
#include "kit_util.h"
#include "rendezvous.h"
#include "write_log.h"

namespace velmor {
namespace {

constexpr int32_t kLeastTimeoutMs = 1000;
constexpr int kConfigLogPosition = 147;
// How long a look-up waits for the loop thread; a loop that is alive answers within a pass.
constexpr auto kLoopAnswerWait = std::chrono::seconds(3);

std::mutex module_mutex;
std::string config_path = "./";  // guarded by module_mutex
ConnInvokerSettings settings;    // guarded by module_mutex
CLanHost* lan_host = nullptr;     // main thread only

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

CP2PInstanceUtil* registry() {
  static std::once_flag once;
  std::call_once(once, InstallConnInstanceOps);
  return GetP2PInstanceUtil();
}

P2PResultValue code_only(int32_t code) {
  P2PResultValue r;
  r.code = code;
  return r;
}

RendezvousServer server_for(const char* name) {
  RendezvousServer s;
  s.name = name ? name : "";
  s.address = GetIPByHostName(s.name);
  const ConnInvokerSettings k = ConnInvoker_GetSettings();
  s.port = k.rendezvousPort;
  s.caFile = k.caFile;
  return s;
}

// The three fields of the rendezvous answer and its verdict: 0 when the third is exactly "0",
// the server's own number when it is another decimal number, else `unusable`.
int32_t rendezvous_verdict(const std::string& answer, int32_t unusable, std::vector<std::string>* fields) {
  *fields = StringToken(answer, ',');
  if (answer.empty() || fields->size() != 3) return unusable;
  const std::string& e = (*fields)[2];
  if (e == "0") return 0;
  if (e.empty() || e.size() > 9) return unusable;
  for (char c : e)
    if (c < '0' || c > '9') return unusable;
  const int32_t n = static_cast<int32_t>(std::stol(e));
  return n == 0 ? unusable : n;
}

int32_t floor_timeout(int32_t t) { return t < kLeastTimeoutMs ? kLeastTimeoutMs : t; }

JsonPtr default_config(int role) {
  JsonPtr proxy(role == 0 ? json_pack("{s:s, s:s, s:s, s:s}", "P2PConnectionTypeConfig", "15", "G", "0", "P", "0",
                                      "a", "0")
                          : json_pack("{s:s, s:s}", "P2PConnectionTypeConfig", "15", "b", "0"));
  if (!proxy) return nullptr;
  JsonPtr root(json_object());
  if (!root || json_object_set(root.get(), "P2PProxy", proxy.get()) != 0) return nullptr;
  if (role == 1 && json_object_set_new(root.get(), "ConnClient", json_string(GenConnClientToken().c_str())) != 0)
    return nullptr;
  return root;
}

std::string dump(const json_t* j) {
  std::unique_ptr<char, decltype(&std::free)> text(json_dumps(j, JSON_COMPACT | JSON_PRESERVE_ORDER), &std::free);
  return text ? std::string(text.get()) : std::string();
}

// Runs `work` on the host's loop thread (directly when already there) and waits, bounded, for
// its answer; `fallback` when the host is unknown, its loop has ended or it does not answer.
template <typename R>
R on_host_loop(const char* sid, R fallback, std::function<R(CConnHost*)> work) {
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  bool direct = false, posted = false;
  WithCConnHost(registry(), sid ? sid : "", [&](CConnHost* h) {
    if (!h) return;
    if (h->thread.get_id() == std::this_thread::get_id()) {
      direct = true;
      return;
    }
    posted = PostToConnHost(h, [promise, work](CConnHost* host) { promise->set_value(work(host)); });
  });
  if (direct) {
    // The loop thread itself: it cannot be stopped from under its own callback.
    CConnHost* h = GetCConnHost(registry(), sid);
    return h ? work(h) : fallback;
  }
  if (!posted || answer.wait_for(kLoopAnswerWait) != std::future_status::ready) return fallback;
  return answer.get();
}

template <typename R>
R on_client_loop(const char* clientId, R fallback, std::function<R(CConnClient*)> work) {
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  bool direct = false, posted = false;
  WithCConnClient(registry(), clientId ? clientId : "", [&](CConnClient* c) {
    if (!c) return;
    if (c->thread.get_id() == std::this_thread::get_id()) {
      direct = true;
      return;
    }
    posted = PostToConnClient(c, [promise, work](CConnClient* client) { promise->set_value(work(client)); });
  });
  if (direct) {
    CConnClient* c = GetCConnClient(registry(), clientId);
    return c ? work(c) : fallback;
  }
  if (!posted || answer.wait_for(kLoopAnswerWait) != std::future_status::ready) return fallback;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fallback;  // the loop ended with the task still queued
  }
}

}  // namespace

void ConnInvoker_SetSettings(const ConnInvokerSettings& s) {
  std::lock_guard<std::mutex> lock(module_mutex);
  settings = s;
}

ConnInvokerSettings ConnInvoker_GetSettings() {
  std::lock_guard<std::mutex> lock(module_mutex);
  return settings;
}

void SetResultValue(P2PResultValue* result, int32_t code) { result->code = code; }

P2PResultValue ConnInvoker_setConfigPath(const char* directory) {
  std::lock_guard<std::mutex> lock(module_mutex);
  config_path = directory ? directory : "";
  return code_only(0);
}

std::string ConnInvoker_GetConfigPath() {
  std::lock_guard<std::mutex> lock(module_mutex);
  return config_path;
}

P2PResultValue ConnInvoker_SetP2PConnectionTypeConfig(int32_t mask) {
  Config_SetP2PConnectionTypeConfig(mask);
  return code_only(0);
}

std::string GenConnClientToken() {
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string token;
  for (int g : kGroups) {
    if (!token.empty()) token += '-';
    for (int i = 0; i < g; ++i) token += static_cast<char>('A' + UrandomBelow(26));
  }
  return token;
}

bool parseConfigureFile(int role) {
  const std::string path = ConnInvoker_GetConfigPath() + (role == 0 ? "host.json" : "client.json");
  WriteLog(3, "[ConnInvoker][%d] param=%s\n", kConfigLogPosition, path.c_str());
  std::string text = readFile(path);
  if (text.empty()) {
    JsonPtr fresh = default_config(role);
    if (!fresh) return false;
    text = dump(fresh.get());
    if (text.empty()) return false;
    // A file that cannot be written does not stop the start; the next start tries again.
    if (!writeFile(path, text)) WriteLog(1, "[ConnInvoker] cannot write %s", path.c_str());
  }
  json_error_t error;
  JsonPtr root(json_loads(text.c_str(), 0, &error));
  if (!root) {
    WriteLog(0, "[ConnInvoker] %s is not JSON: %s", path.c_str(), error.text);
    return false;
  }
  if (role == 1 && !json_is_string(json_object_get(root.get(), "ConnClient"))) {
    if (json_object_set_new(root.get(), "ConnClient", json_string(GenConnClientToken().c_str())) != 0) return false;
    if (!writeFile(path, dump(root.get()))) WriteLog(1, "[ConnInvoker] cannot write %s", path.c_str());
  }
  if (role == 0)
    Host_parseJSONObject(root.get());
  else
    Client_parseJSONObject(root.get());
  return true;
}

P2PResultValue ConnInvoker_StartConnHost(const char* sid, const char* server, int32_t timeoutMs,
                                         HostConnectCB connectCB, HostNotifyCB notifyCB, void* context) {
  const std::string id = sid ? sid : "";
  const RendezvousServer rdz = server_for(server);
  const std::string answer = getRelayServerIP(rdz, id, "host");
  WriteLog(3, "rdz to host rsp:%s\n", answer.c_str());
  std::vector<std::string> fields;
  const int32_t verdict = rendezvous_verdict(answer, kHostRdzError, &fields);
  if (verdict != 0) return code_only(verdict);
  if (!parseConfigureFile(0)) return code_only(kHostNoConfigFile);
  auto params = alloc_CConnInstanceParam();
  if (!params) return code_only(kHostOutOfMemory);
  SetConnHostParam(params.get(), id, fields[0], ConnInvoker_GetSettings().controlPort);
  CP2PInstanceUtil* util = registry();
  if (IsHostExist(util, id)) return code_only(kHostSIDRegistered);
  CConnHost* host = alloc_CConnHost(std::move(params), connectCB, notifyCB, context);
  if (!host) return code_only(kHostOutOfMemory);
  host->localIPs = ConnInvoker_GetSettings().localIPs;
  P2PResultValue result;
  StartConnHost(&result, host, static_cast<uint32_t>(floor_timeout(timeoutMs)));
  P2PResultValue out = code_only(result.code);
  if (result.code == kP2PSuccess && AppendNewHost(util, id, host)) return out;
  // A start that does not succeed leaves nothing running; one that lost a race to the same SID
  // reports it as already registered.
  if (result.code == kP2PSuccess) out.code = kHostSIDRegistered;
  Stop_ConnHost(host);
  free_CConnHost(host);
  return out;
}

P2PResultValue ConnInvoker_StopConnHost(const char* sid) {
  StopConnHost(registry(), sid ? sid : "");
  return code_only(0);
}

uint32_t ConnInvoker_ConnHostOnline(const char* sid, const char* server) {
  const std::string answer = getRelayServerIP(server_for(server), sid ? sid : "", "client");
  auto fields = StringToken(answer, ',');
  return !answer.empty() && fields.size() == 3 && fields[2] == "0" ? 1 : 0;
}

P2PResultValue ConnInvoker_AddHostPortMapping(const char* sid, const char* serverId, uint16_t localPort,
                                              uint16_t remotePort) {
  const std::string tunnel = serverId ? serverId : "";
  return code_only(on_host_loop<int32_t>(sid, kHostSIDNotRegistered, [=](CConnHost* h) {
    int32_t r = 0;
    AddPortMapping(&r, h, tunnel, localPort, remotePort);
    return r;
  }));
}

P2PResultValue ConnInvoker_DeleteHostPortMapping(const char* sid, const char* serverId, uint16_t localPort) {
  const std::string tunnel = serverId ? serverId : "";
  return code_only(on_host_loop<int32_t>(sid, kHostSIDNotRegistered, [=](CConnHost* h) {
    int32_t r = 0;
    DeletePortMapping(&r, h, tunnel, localPort);
    return r;
  }));
}

TunnelInfo ConnInvoker_GetP2PTunnelInfomationByPort(const char* sid, uint16_t port) {
  if (port == 0) return TunnelInfo{};
  return on_host_loop<TunnelInfo>(sid, TunnelInfo{}, [port](CConnHost* h) {
    const TunnelInfo* info = CConnHost_GetP2PTunnelInfomationByPort(h, port);
    return info ? *info : TunnelInfo{};
  });
}

void ConnInvoker_StopHostConnectedClinet(const char* sid, const char* serverId) {
  const std::string tunnel = serverId ? serverId : "";
  WithCConnHost(registry(), sid ? sid : "", [&](CConnHost* h) {
    if (h) PostStopClinetConnection(h, tunnel);
  });
}

void ConnInvoker_ReleaseHostTunnel(const char* sid, const char* serverId) {
  const std::string tunnel = serverId ? serverId : "";
  WithCConnHost(registry(), sid ? sid : "", [&](CConnHost* h) {
    if (h) PostToConnHost(h, [tunnel](CConnHost* host) { ReleaseHostTunnel(host, tunnel); });
  });
}

P2PResultValue ConnInvoker_StartConnClient(const char* sid, const char* server, int32_t timeoutMs,
                                           ClientDisconnectCB disconnectCB, ClientSecondCB secondCB,
                                           void* context) {
  const std::string hostSid = sid ? sid : "";
  const std::string answer = getRelayServerIP(server_for(server), hostSid, "client");
  WriteLog(3, "rdz to host rsp:%s\n", answer.c_str());
  std::vector<std::string> fields;
  const int32_t verdict = rendezvous_verdict(answer, kClientRdzError, &fields);
  if (verdict != 0) return code_only(verdict);
  if (!parseConfigureFile(1)) return code_only(kClientNoConfigFile);
  const std::string clientId = GenP2PServerID(hostSid, Client_GetConnClientTokenRef().value_or(""));
  WriteLog(3, "[P2PResultValue StartConnClient]%s\n", clientId.c_str());
  P2PResultValue out;
  SetUUIDString(out.text, sizeof out.text, clientId.c_str());
  auto params = alloc_CConnInstanceParam();
  if (!params) {
    out.code = kClientOutOfMemory;
    return out;
  }
  const ConnInvokerSettings k = ConnInvoker_GetSettings();
  SetConnClientParam(params.get(), hostSid, clientId, fields[0], k.controlPort, fields[1], k.relayPort);
  CP2PInstanceUtil* util = registry();
  if (IsClientExist(util, clientId)) {
    out.code = kClientExists;
    return out;
  }
  CConnClient* client = alloc_CConnClient(std::move(params));
  if (!client) {
    out.code = kClientOutOfMemory;
    return out;
  }
  client->localIPs = k.localIPs;
  P2PResultValue result;
  StartConnClient(&result, client, static_cast<uint32_t>(floor_timeout(timeoutMs)), disconnectCB, secondCB, context);
  out.code = result.code;
  if (result.code == kP2PSuccess && AppendNewClient(util, clientId, client)) return out;
  if (result.code == kP2PSuccess) out.code = kClientExists;
  Stop_ConnClient(client);
  free_CConnClient(client);
  return out;
}

P2PResultValue ConnInvoker_StopConnClient(const char* clientId) {
  WriteLog(3, "[P2PResultValue StopConnClient]%s\n", clientId ? clientId : "");
  StopConnClient(registry(), clientId ? clientId : "");
  return code_only(0);
}

TunnelInfo ConnInvoker_GetClientTunnelInfomation(const char* clientId) {
  WriteLog(3, "[TunnelInfo GetClientTunnelInfomation]%s\n", clientId ? clientId : "");
  return on_client_loop<TunnelInfo>(clientId, TunnelInfo{}, [](CConnClient* c) {
    const TunnelInfo* info = GetTunnelInfomation(c);
    return info ? *info : TunnelInfo{};
  });
}

P2PResultValue ConnInvoker_AddClientPortMapping(const char* clientId, uint16_t localPort, uint16_t remotePort) {
  return code_only(on_client_loop<int32_t>(clientId, kClientIDUnknown, [=](CConnClient* c) {
    int32_t r = 0;
    AddClientPortMapping(&r, c, localPort, remotePort);
    return r;
  }));
}

P2PResultValue ConnInvoker_DeleteClientPortMapping(const char* clientId, uint16_t localPort) {
  return code_only(on_client_loop<int32_t>(clientId, kClientIDUnknown, [=](CConnClient* c) {
    int32_t r = 0;
    DeleteClientPortMapping(&r, c, localPort);
    return r;
  }));
}

const char* ConnInvoker_PrintErrorCode(P2PResultValue result) {
  struct Row {
    int32_t code;
    const char* text;
  };
  static const Row kTexts[] = {
      {0, "Operation success."},
      {1001, "Rendezvous server receive unknown format data."},
      {1002, "Rendezvous server can not identify the device role(client/host)."},
      {1003, "client/host registered with invalid SID"},
      {1004, "Rendezvous server can not find WoX Server."},
      {1005, "Host not registered"},
      {1006, "Rendezvous server response unknown info"},
      {2000, "Rendezvous server error."},
      {2001, "host register to WoX server timeout."},
      {2002, "host register to WoX server fail."},
      {2003, "host session ID is not registered."},
      {2004, "host session ID is already registered."},
      {2005, "Tunnel does not exist."},
      {2006, "host local port is already used."},
      {2007, "host local port is not in port mapping."},
      {2008, "host local port is not listened."},
      {2009, "Missing host configuration file."},
      {2010, "host out of memory."},
      {3000, "Rendezvous server error."},
      {3001, "client connect host timeout."},
      {3002, "client connect host fail."},
      {3003, "client server ID does not exist."},
      {3004, "Instance have been existed."},
      {3005, "Tunnel does not exist."},
      {3006, "client local port is already used."},
      {3007, "client local port is not in port mapping."},
      {3008, "client local port is not listened."},
      {3009, "Missing client configuration file."},
      {3010, "client out of memory."},
  };
  for (const Row& r : kTexts)
    if (r.code == result.code) return r.text;
  return "invalid result value.";
}

const char* ConnInvoker_getVersion() {
  std::printf("velmorM2M build on %s %s\n", __DATE__, __TIME__);
  return kKitVersion;
}

std::string ConnInvoker_GetHostVersion(const char* id, const char* server) {
  return getHostVersion(server_for(server), id ? id : "");
}

const char* ConnInvoker_SetDeviceInfo(const char* id, const char* server, const char* deviceType,
                                      const char* deviceName, const char* serialNum, const char* hardwareVersion,
                                      const char* softwareVersion) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  setDeviceInfo(server_for(server), text(id), text(deviceType), text(deviceName), text(serialNum),
                text(hardwareVersion), text(softwareVersion), ConnInvoker_getVersion());
  return "0";
}

P2PResultValue ConnInvoker_StartHostLAN(const char* sid) {
  if (lan_host) return code_only(kLanRunning);
  lan_host = alloc_CLanHost(sid);
  if (!lan_host) return code_only(kLanOutOfMemory);
  P2PResultValue result;
  CLanHost_Start(&result, lan_host, [](CBonjour*, const char* message, const char* ip) {
    std::printf("bonjour callback %s IP:%s\n", message, ip);
  });
  return result;
}

// Stops the responder and waits (about a second at most) for its thread, so nothing outlives it.
void ConnInvoker_StopLan() {
  free_CLanHost(lan_host);
  lan_host = nullptr;
}

}  // namespace velmor
