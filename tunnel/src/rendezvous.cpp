// Rendezvous requests on libcurl and jansson. Each request makes and releases its own handle and
// buffers and blocks the calling thread for at most the transfer time-out.
#include "rendezvous.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <jansson.h>
#include <memory>
#include <mutex>
#include <random>

#include "write_log.h"

namespace velmor {
namespace {

constexpr long kTransferTimeoutSeconds = 10;
constexpr size_t kMaxJoinedLength = 63;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// Releases the reply buffer on every way out of a request.
struct ReplyGuard {
  HttpBuffer buffer;
  bool ok = http_buffer_init(&buffer);
  ~ReplyGuard() { http_buffer_free(&buffer); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only a plain host name or address may become part of the URL.
bool usable_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

// Posts `request` (compact) to `path`; the reply when it is a JSON object, else none.
JsonPtr exchange(const RendezvousServer& server, const char* path, json_t* request) {
  JsonPtr req(request);
  if (!req) return nullptr;
  std::unique_ptr<char, decltype(&std::free)> text(json_dumps(req.get(), JSON_COMPACT | JSON_PRESERVE_ORDER),
                                                     &std::free);
  if (!text) return nullptr;
  ReplyGuard reply;
  if (!reply.ok) return nullptr;
  int32_t status = 0;
  HttpPostJson(server, path, &status, text.get(), &reply.buffer);
  json_error_t error;
  JsonPtr answer(json_loadb(reply.buffer.data, reply.buffer.size, 0, &error));
  if (!json_is_object(answer.get())) return nullptr;
  return answer;
}

std::string string_of(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_string(v) ? std::string(json_string_value(v)) : std::string();
}

}  // namespace

bool http_buffer_init(HttpBuffer* b) {
  b->data = static_cast<char*>(std::malloc(1));
  b->size = 0;
  if (!b->data) return false;
  b->data[0] = '\0';
  return true;
}

void http_buffer_free(HttpBuffer* b) {
  std::free(b->data);
  b->data = nullptr;
  b->size = 0;
}

size_t http_write_cb(const char* bytes, size_t itemSize, size_t count, void* buffer) {
  auto* b = static_cast<HttpBuffer*>(buffer);
  const size_t n = itemSize * count;
  if (n > UINT32_MAX - 1 - b->size) return 0;
  auto* grown = static_cast<char*>(std::realloc(b->data, b->size + n + 1));
  if (!grown) return 0;
  b->data = grown;
  std::memcpy(b->data + b->size, bytes, n);
  b->size += static_cast<uint32_t>(n);
  b->data[b->size] = '\0';
  return n;
}

int HttpPostJson(const RendezvousServer& server, const std::string& path, int32_t* status, const std::string& body,
                 HttpBuffer* reply) {
  global_init();
  const std::string name = server.name.empty() ? server.address : server.name;
  if (!usable_name(name) || server.address.empty()) {
    WriteLog(0, "[HttpPostJson] unusable rendezvous server name");
    return CURLE_URL_MALFORMAT;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return 0;
  const std::string port = std::to_string(server.port);
  const std::string url = "https://" + name + (server.port == 443 ? "" : ":" + port) + path;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  if (name != server.address) {
    resolve.reset(curl_slist_append(nullptr, (name + ":" + port + ":" + server.address).c_str()));
    if (!resolve) return CURLE_OUT_OF_MEMORY;
  }
  if (!headers) return CURLE_OUT_OF_MEMORY;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_1);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile.c_str());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (reply) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, http_write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, reply);
  }
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  // Several instances may ask at once: no signals for the resolver's time-out.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (status) *status = static_cast<int32_t>(code);
  if (result != CURLE_OK) WriteLog(0, "[HttpPostJson] %s: %s", path.c_str(), curl_easy_strerror(result));
  return result;
}

std::string getRelayServerIP(const RendezvousServer& server, const std::string& id, const std::string& role) {
  JsonPtr answer = exchange(server, "/api/device/connection",
                            json_pack("{s:s, s:s, s:s}", "role", role.c_str(), "id", id.c_str(), "to", ""));
  if (!answer) return "";
  std::string joined = string_of(answer.get(), "woxip") + "," + string_of(answer.get(), "relayip") + "," +
                       string_of(answer.get(), "errno");
  if (joined.size() > kMaxJoinedLength) joined.resize(kMaxJoinedLength);
  return joined;
}

std::string setDeviceInfo(const RendezvousServer& server, const std::string& id, const std::string& deviceType,
                          const std::string& deviceName, const std::string& serialNum,
                          const std::string& hardwareVersion, const std::string& softwareVersion,
                          const std::string& kitVersion) {
  JsonPtr answer = exchange(server, "/api/device/set/deviceinfo",
                            json_pack("{s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:s}", "id", id.c_str(), "token", "",
                                      "DeviceType", deviceType.c_str(), "DeviceName", deviceName.c_str(),
                                      "SerialNum", serialNum.c_str(), "HardwareVersion", hardwareVersion.c_str(),
                                      "SoftwareVersion", softwareVersion.c_str(), "VelmorVersion", kitVersion.c_str()));
  return answer ? string_of(answer.get(), "errno") : "";
}

std::string getHostVersion(const RendezvousServer& server, const std::string& id) {
  JsonPtr answer =
      exchange(server, "/api/device/get/deviceinfo", json_pack("{s:s, s:s}", "id", id.c_str(), "token", ""));
  return answer ? string_of(answer.get(), "VelmorVersion") : "";
}

uint32_t UrandomBelow(uint32_t bound) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static std::random_device source("/dev/urandom");
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(source);
}

std::string GenP2PServerID(const std::string& sid, const std::string& token) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "#%03u", static_cast<unsigned>(UrandomBelow(256)));
  return sid + "_ctok_" + token + digits;
}

std::string GenP2PClientID(const std::string& id) { return id + "_p2pclient"; }

void SetUUIDString(char* dest, size_t size, const char* source) {
  if (size == 0) return;
  std::snprintf(dest, size, "%s", source);
}

}  // namespace velmor
