// velmorCloud.conf and the pairing POST. The settings are a jansson object loaded on first use and
// rewritten whole (four-blank pretty form) after every change; `conf_mutex` guards both the object
// and the file. Secrets (token, pairing key, password) are never printed or logged.
#include "cloud_conf.h"

#include <curl/curl.h>
#include <jansson.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "dravon/fileio.h"

namespace velmor {
namespace {

constexpr const char* kKeys[5] = {"device_key", "velmor_ssid", "interface", "mqtt_user", "mqtt_pass"};
constexpr const char* kDefaultPath = "velmorCloud.conf";
constexpr long kPairTimeoutSeconds = 3;
constexpr const char* kPasswordAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kPasswordLength = 8;

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

std::mutex conf_mutex;
std::string conf_path = kDefaultPath;  // guarded by conf_mutex
JsonPtr loaded;                        // likewise

std::mutex settings_mutex;
PairingSettings pairing;  // guarded by settings_mutex
InterfaceListFn list_source;
HardwareAddressFn hwaddr_source;

// The text with /* */ and // comments outside strings removed.
std::string strip_comments(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '"') {
      out += c;
      for (++i; i < in.size(); ++i) {
        out += in[i];
        if (in[i] == '\\' && i + 1 < in.size()) {
          out += in[++i];
        } else if (in[i] == '"') {
          break;
        }
      }
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      while (i < in.size() && in[i] != '\n') ++i;
      if (i < in.size()) out += '\n';
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const size_t end = in.find("*/", i + 2);
      if (end == std::string::npos) return out;  // an open comment runs to the end
      i = end + 1;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void save_locked() {
  if (!loaded) return;
  char* text = json_dumps(loaded.get(), JSON_INDENT(4) | JSON_PRESERVE_ORDER);
  if (!text) return;
  // rename() replaces a link at the path rather than writing through it.
  if (!dravon::write_file_atomic(conf_path, text, 0600)) std::perror("velmorCloud.conf write failed");
  std::free(text);
}

bool load_locked() {
  if (loaded) return true;
  if (const auto text = dravon::read_file(conf_path)) {
    json_error_t error;
    const std::string clean = strip_comments(*text);
    JsonPtr j(json_loadb(clean.data(), clean.size(), 0, &error));
    if (!j || !json_is_object(j.get())) return false;
    loaded = std::move(j);
    return true;
  }
  if (errno != ENOENT) return false;
  JsonPtr j(json_object());
  if (!j) return false;
  for (const char* key : kKeys) json_object_set_new(j.get(), key, json_string(""));
  loaded = std::move(j);
  save_locked();
  return true;
}

std::optional<std::string> get_locked(int id) {
  if (id < 0 || id > 4 || !load_locked()) return std::nullopt;
  const json_t* v = json_object_get(loaded.get(), kKeys[id]);
  if (!json_is_string(v)) return std::nullopt;
  return std::string(json_string_value(v), json_string_length(v));
}

void set_locked(int id, const std::string& text) {
  if (id < 0 || id > 4 || !load_locked()) return;
  json_object_set_new(loaded.get(), kKeys[id], json_stringn(text.data(), text.size()));
  save_locked();
}

std::optional<std::vector<std::string>> ioctl_interfaces() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ifreq records[16];
  std::memset(records, 0, sizeof records);
  ifconf conf{};
  conf.ifc_len = sizeof records;
  conf.ifc_req = records;
  const int r = ::ioctl(fd, SIOCGIFCONF, &conf);
  ::close(fd);
  if (r < 0) return std::nullopt;
  std::vector<std::string> names;
  const size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(ifreq);
  for (size_t i = 0; i < count && i < 16; ++i) names.emplace_back(records[i].ifr_name, strnlen(records[i].ifr_name, IFNAMSIZ));
  return names;
}

std::optional<std::array<uint8_t, 6>> ioctl_hwaddr(const std::string& name) {
  if (name.size() >= IFNAMSIZ) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  const int r = ::ioctl(fd, SIOCGIFHWADDR, &req);
  ::close(fd);
  if (r < 0) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  std::memcpy(mac.data(), req.ifr_hwaddr.sa_data, 6);
  return mac;
}

// Finds the reported interface: the last listed that is not "lo".
void fill_mac_locked() {
  InterfaceListFn list;
  HardwareAddressFn hw;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    list = list_source;
    hw = hwaddr_source;
  }
  const auto names = list ? list() : ioctl_interfaces();
  if (!names) return;
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    if (*it == "lo") continue;
    set_locked(kInterface, *it);
    const auto mac = hw ? hw(*it) : ioctl_hwaddr(*it);
    if (!mac) return;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                  (*mac)[4], (*mac)[5]);
    set_locked(kMqttUser, text);
    return;
  }
}

// 8 characters drawn uniformly from the alphabet with the kernel's random source; none when it fails.
std::optional<std::string> make_password() {
  const size_t n = std::strlen(kPasswordAlphabet);  // 62; bytes of 248 and more are redrawn
  std::string out;
  while (out.size() < kPasswordLength) {
    uint8_t bytes[32];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
    for (uint8_t b : bytes)
      if (b < 256 - 256 % n && out.size() < kPasswordLength) out += kPasswordAlphabet[b % n];
  }
  return out;
}

struct Collected {
  std::string data;
  bool outOfMemory = false;
};

size_t collect(const char* bytes, size_t size, size_t count, void* context) {
  auto* c = static_cast<Collected*>(context);
  try {
    c->data.append(bytes, size * count);
  } catch (const std::bad_alloc&) {
    c->outOfMemory = true;
    return 0;
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_tls(CURL* c, const std::string& caFile) {
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace

std::optional<std::string> get_device_info(int id) {
  std::lock_guard<std::mutex> lock(conf_mutex);
  return get_locked(id);
}

void set_device_info(int id, const std::string& text) {
  std::lock_guard<std::mutex> lock(conf_mutex);
  set_locked(id, text);
}

bool load_device_info() {
  std::lock_guard<std::mutex> lock(conf_mutex);
  return load_locked();
}

void save_device_info() {
  std::lock_guard<std::mutex> lock(conf_mutex);
  save_locked();
}

void set_device_info_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(conf_mutex);
  conf_path = path.empty() ? kDefaultPath : path;
  loaded.reset();
}

void SetPairingSettings(const PairingSettings& settings) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  pairing = settings;
}

PairingSettings GetPairingSettings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return pairing;
}

void SetInterfaceSource(InterfaceListFn list, HardwareAddressFn hwaddr) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  list_source = std::move(list);
  hwaddr_source = std::move(hwaddr);
}

std::string percent_encode_segment(const std::string& text) {
  static const char* kKept = "-._~!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || (c != 0 && std::strchr(kKept, c))) {
      out += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

std::optional<std::string> pairDevice(const std::string& host, const std::string& clientToken,
                                      const std::string& account, const std::string& pairingKey,
                                      const std::string& sid) {
  if (pairingKey.empty() || account.empty()) return std::nullopt;
  JsonPtr body(json_object());
  if (!body) return std::nullopt;
  json_object_set_new(body.get(), "velmor_sid", json_string(sid.c_str()));
  json_object_set_new(body.get(), "velmor_pairing_key", json_stringn(pairingKey.data(), pairingKey.size()));
  {
    std::lock_guard<std::mutex> lock(conf_mutex);
    const auto mac = get_locked(kMqttUser);
    if (!mac || mac->empty()) fill_mac_locked();
    if (const auto stored = get_locked(kMqttUser)) json_object_set_new(body.get(), "mac_address", json_string(stored->c_str()));
    const auto pass = get_locked(kMqttPass);
    if (!pass || pass->empty()) {
      const auto made = make_password();
      if (!made) return std::nullopt;
      set_locked(kMqttPass, *made);
    }
    if (const auto stored = get_locked(kMqttPass)) json_object_set_new(body.get(), "password", json_string(stored->c_str()));
  }
  std::unique_ptr<char, decltype(&std::free)> text(json_dumps(body.get(), JSON_COMPACT | JSON_PRESERVE_ORDER),
                                                    &std::free);
  if (!text) return std::nullopt;
  const std::string url = "https://" + host + "/v1.1/users/" + percent_encode_segment(account) + "/devices";
  std::printf("pairing url: %s\n", url.c_str());

  curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return std::nullopt;
  const std::string ctk = "Velmor-CTK: " + clientToken;
  curl_slist* more = curl_slist_append(headers.get(), ctk.c_str());
  if (!more) return std::nullopt;
  Collected reply, replyHeaders;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  set_tls(c, GetPairingSettings().caFile);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(std::strlen(text.get())));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kPairTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &replyHeaders);
  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::printf("http code:%d\n", static_cast<int>(status));
  if (result != CURLE_OK || reply.outOfMemory || replyHeaders.outOfMemory || status >= 400) return std::nullopt;
  JsonPtr answer(json_loadb(reply.data.data(), reply.data.size(), 0, nullptr));
  const json_t* token = json_object_get(json_object_get(answer.get(), "messages"), "velmor_device_token");
  if (!json_is_string(token)) return std::nullopt;
  return std::string(json_string_value(token), json_string_length(token));
}

int upload_event(const char* url, const char*, const char* event, const char* imagePath, const char* context) {
  if (!url) return -1;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
  std::printf("%s\n", stamp);
  curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return 0;
  CURL* c = curl.get();
  std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(c));
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: multipart/form-data"));
  auto add = [&](const char* name, const char* value) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name);
    curl_mime_data(part, value ? value : "", CURL_ZERO_TERMINATED);
  };
  add("event", event);
  add("timestamp", stamp);
  if (imagePath) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, "image");
    curl_mime_filedata(part, imagePath);
    curl_mime_type(part, "image/jpg");
  } else {
    add("context", context);
  }
  curl_easy_setopt(c, CURLOPT_URL, url);
  set_tls(c, GetPairingSettings().caFile);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
  Collected ignored;  // the answer's body is not used
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ignored);
  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  std::printf("http code:%d\n", static_cast<int>(status));
  if (result != CURLE_OK) std::printf("curl_easy_perform failed: %d\n", static_cast<int>(result));
  return 0;
}

}  // namespace velmor
