// Instance parameters and the settings read from the role's configuration file.
#include "instance_param.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "write_log.h"

namespace velmor {
namespace {

std::atomic<uint32_t> connection_types{15};
std::atomic<bool> file_may_set{true};
std::atomic<int64_t> fixed_G{0}, fixed_P{0}, fixed_a{0}, fixed_b{0};
std::mutex client_token_mutex;
std::optional<std::string> client_token;  // guarded by client_token_mutex

// Unsigned decimal text kept bit for bit; 0 for a missing or non-text value.
uint64_t decimal(const json_t* object, const char* key) {
  const json_t* v = json_is_object(object) ? json_object_get(object, key) : nullptr;
  return json_is_string(v) ? std::strtoull(json_string_value(v), nullptr, 10) : 0;
}

void read_connection_types(const json_t* proxy) {
  if (file_may_set.load()) connection_types.store(static_cast<uint32_t>(decimal(proxy, "P2PConnectionTypeConfig")));
}

}  // namespace

std::unique_ptr<CConnInstanceParam> alloc_CConnInstanceParam() {
  return std::unique_ptr<CConnInstanceParam>(new (std::nothrow) CConnInstanceParam);
}

void free_CConnInstanceParam(std::unique_ptr<CConnInstanceParam>& params) { params.reset(); }

void SetConnHostParam(CConnInstanceParam* p, const std::string& sid, const std::string& ip, uint16_t port) {
  p->SessionID = sid;
  p->ConndIP = ip;
  p->ConndPort = port;
}

void SetConnClientParam(CConnInstanceParam* p, const std::string& sid, const std::string& clientId,
                        const std::string& ip, uint16_t port, const std::string& relayIP, uint16_t relayPort) {
  p->SessionID = sid;
  p->ConnClientID = clientId;
  p->ConndIP = ip;
  p->ConndPort = port;
  p->RelayIP = relayIP;
  p->RelayPort = relayPort;
  WriteLog(3, "[CConnInstanceParam::SetConnClientParam]%s\n", clientId.c_str());
}

std::string DumpConnParam(const CConnInstanceParam* p) {
  return "ConnClientID = " + p->ConnClientID + ", SessionID = " + p->SessionID +
         ", ConnClientToken = " + Client_GetConnClientTokenRef().value_or("") + ", ConndIP = " + p->ConndIP +
         ", ConndPort = " + std::to_string(p->ConndPort);
}

uint32_t Config_GetP2PConnectionTypeConfig() { return connection_types.load(); }

int Config_SetP2PConnectionTypeConfig(int32_t mask) {
  if (mask < 0 || mask > 15) return 0;
  connection_types.store(static_cast<uint32_t>(mask));
  file_may_set.store(false);
  return 1;
}

int Host_parseJSONObject(const json_t* root) {
  const json_t* proxy = json_is_object(root) ? json_object_get(root, "P2PProxy") : nullptr;
  fixed_G.store(static_cast<int64_t>(decimal(proxy, "G")));
  fixed_P.store(static_cast<int64_t>(decimal(proxy, "P")));
  fixed_a.store(static_cast<int64_t>(decimal(proxy, "a")));
  read_connection_types(proxy);
  return 1;
}

int Client_parseJSONObject(const json_t* root) {
  const json_t* token = json_is_object(root) ? json_object_get(root, "ConnClient") : nullptr;
  {
    std::lock_guard<std::mutex> lock(client_token_mutex);
    client_token = json_is_string(token) ? std::string(json_string_value(token)) : std::string();
  }
  const json_t* proxy = json_is_object(root) ? json_object_get(root, "P2PProxy") : nullptr;
  fixed_b.store(static_cast<int64_t>(decimal(proxy, "b")));
  read_connection_types(proxy);
  return 1;
}

void Host_GetFixedKey(int64_t* G, int64_t* P, int64_t* a) {
  *G = fixed_G.load();
  *P = fixed_P.load();
  *a = fixed_a.load();
}

int64_t Client_GetInt64b() { return fixed_b.load(); }

std::optional<std::string> Client_GetConnClientTokenRef() {
  std::lock_guard<std::mutex> lock(client_token_mutex);
  return client_token;
}

void ResetInstanceConfig() {
  connection_types.store(15);
  file_may_set.store(true);
  fixed_G.store(0);
  fixed_P.store(0);
  fixed_a.store(0);
  fixed_b.store(0);
  std::lock_guard<std::mutex> lock(client_token_mutex);
  client_token.reset();
}

}  // namespace velmor
