// The local request service on 127.0.0.1:9001: accept thread, connection threads, the request
// handler with its fixed replies, and the owner-check and disconnect lists. Ages are read from
// dravon::Clock, so tests move time instead of waiting.
#include "cmd_service.h"

#include <arpa/inet.h>
#include <jansson.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cloud_conf.h"
#include "conn_invoker.h"
#include "dravon/clock.h"
#include "log2file.h"

namespace velmor {

CmdConfig cmd_config;

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kInitialBuffer = 512;
constexpr size_t kFixedReplyMax = 500;
constexpr uint32_t kTypeJson = 1;
constexpr uint32_t kTypeAudio = 2;
// The accept thread's wait; every pass also sweeps and drains, so a refused or late tunnel closes
// well inside the 500 ms the board allows, and a test's clock advance is seen at once.
constexpr auto kAcceptSlice = std::chrono::milliseconds(50);

enum CmdId : int {
  P2P_USER_PASSWORD_REQ = 0x10,
  P2P_USER_PASSWORD_RSP = 0x11,
  DEVICE_INFO_REQ = 0x30,
  DEVICE_INFO_RSP = 0x31,
  DEVICE_PAIR_REQ = 0x32,
  DEVICE_PAIR_RSP = 0x33,
  DEVICE_RTSPINFO_QUERY_REQ = 0x34,
  DEVICE_RTSPINFO_QUERY_RSP = 0x35,
};

struct CmdName {
  const char* name;
  int id;
};
constexpr CmdName CMD_ID[] = {
    {"P2P_USER_PASSWORD_REQ", P2P_USER_PASSWORD_REQ},
    {"P2P_USER_PASSWORD_RSP", P2P_USER_PASSWORD_RSP},
    {"DEVICE_INFO_REQ", DEVICE_INFO_REQ},
    {"DEVICE_INFO_RSP", DEVICE_INFO_RSP},
    {"DEVICE_PAIR_REQ", DEVICE_PAIR_REQ},
    {"DEVICE_PAIR_RSP", DEVICE_PAIR_RSP},
    {"DEVICE_RTSPINFO_QUERY_REQ", DEVICE_RTSPINFO_QUERY_REQ},
    {"DEVICE_RTSPINFO_QUERY_RSP", DEVICE_RTSPINFO_QUERY_RSP},
};

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

struct OwnerCheckEntry {
  std::string id;
  dravon::Clock::time_point added;
};

// The service's state; `running` is read by every thread, the rest is written only by start and stop.
struct Server {
  std::atomic<bool> running{false};
  int listener = -1;
  CmdHandler handler = nullptr;
  std::thread acceptThread;
  sockaddr_in bound{};
  std::shared_ptr<const CmdConfig> config;  // a copy of cmd_config taken at start
};
Server server;

// Connection threads running; they are detached and may outlive a stop, so no stop resets it.
std::atomic<uint32_t> open_connections{0};

std::mutex settings_mutex;
CmdServiceSettings settings;  // guarded by settings_mutex
std::function<std::string(uint16_t)> id_by_port;
std::function<void(const std::string&)> tunnel_closer;
std::function<void(const std::string&)> proved_hook;

std::mutex security_timers_mutex;
std::list<OwnerCheckEntry> security_timers;  // ordered by time added

std::mutex disconnect_list_mutex;
std::list<std::string> disconnect_list;

// Tunnels that proved their owner; a pairing waits on `proved_cv` for its tunnel's entry.
std::mutex proved_mutex;
std::condition_variable_any proved_cv;
std::set<std::string> proved;

std::string error_reply() {
  JsonPtr j(json_object());
  json_object_set_new(j.get(), "CMD_ID", json_string("ERROR_RSP"));
  json_object_set_new(j.get(), "DESCRIPTION", json_string("unknow error"));
  char* text = json_dumps(j.get(), JSON_INDENT(4) | JSON_PRESERVE_ORDER);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

void set_text(CmdBuffer* reply, const std::string& text) { setCmdResponse(reply, text.data(), text.size()); }

template <typename... Args>
void set_fixed(CmdBuffer* reply, const char* format, Args... args) {
  char text[kFixedReplyMax];
  const int n = std::snprintf(text, sizeof text, format, args...);
  if (n > 0) setCmdResponse(reply, text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

// Equal texts in a time that depends only on their lengths.
bool same_secret(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

const char* member(const json_t* root, const char* name) {
  const json_t* v = json_object_get(root, name);
  return json_is_string(v) ? json_string_value(v) : nullptr;
}

const CmdConfig& config_of(const CmdBuffer& request) {
  static const CmdConfig none;
  return request.config ? *request.config : none;
}

std::string tunnel_of_port(const CmdConfig& config, uint16_t port) {
  std::function<std::string(uint16_t)> lookup;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    lookup = id_by_port;
  }
  if (lookup) return lookup(port);
  const TunnelInfo info = ConnInvoker_GetP2PTunnelInfomationByPort(config.SID.c_str(), port);
  return std::string(info.m_strP2PServerID, strnlen(info.m_strP2PServerID, sizeof info.m_strP2PServerID));
}

// The accept thread's drain: runs only while cmd_config is not written.
void close_tunnel(const std::string& id) {
  std::function<void(const std::string&)> closer;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    closer = tunnel_closer;
  }
  if (closer)
    closer(id);
  else
    ConnInvoker_StopHostConnectedClinet(cmd_config.SID.c_str(), id.c_str());
}

bool credentials_accepted(const CmdConfig& config, const char* name, const char* password) {
  const CmdServiceSettings s = GetCmdServiceSettings();
  const std::string& user = config.user;
  const std::string& pass = config.password;
  if (user.empty() || pass.empty()) {
    if (!s.ownerAllowEmpty) return false;
    if (user.empty()) return true;
    return name && same_secret(name, user);
  }
  if (!name || !password) return false;
  const bool nameOk = same_secret(name, user);
  const bool passOk = same_secret(password, pass);
  return nameOk && passOk;
}

void owner_proof(const json_t* root, const CmdBuffer& request, CmdBuffer* reply) {
  const char* id = member(root, "P2PSERVERID");
  // The proof must come through the tunnel it names.
  const CmdConfig& config = config_of(request);
  if (!id || tunnel_of_port(config, request.peerPort) != id) return set_text(reply, error_reply());
  if (bTunnelOwnerCheckTimeOut(id)) return set_text(reply, error_reply());
  if (credentials_accepted(config, member(root, "NAME"), member(root, "PASSWORD"))) {
    {
      std::lock_guard<std::mutex> lock(proved_mutex);
      proved.insert(id);
    }
    proved_cv.notify_all();
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(settings_mutex);
      hook = proved_hook;
    }
    if (hook) hook(id);
    return set_fixed(reply, "{\"CMD_ID\":\"P2P_USER_PASSWORD_RSP\",\"STATUS\":\"%d\"}", 0);
  }
  log2file("%s password error\n", id);
  pushDisconnectList(id);
  set_fixed(reply, "{\"CMD_ID\":\"P2P_USER_PASSWORD_RSP\",\"STATUS\":\"%d\"}", -1);
}

// Waits (on the injectable clock) until the tunnel `id` proved its owner, at most the window.
bool wait_for_proof(const std::string& id) {
  if (id.empty()) return false;
  dravon::Clock& clock = dravon::Clock::get();
  const auto deadline = clock.now() + GetCmdServiceSettings().ownerWindow;
  std::unique_lock<std::mutex> lock(proved_mutex);
  return clock.wait_until(lock, proved_cv, deadline, [&] { return proved.count(id) != 0; });
}

void pairing(const json_t* root, const CmdBuffer& request, CmdBuffer* reply) {
  const char* key = member(root, "PAIR_KEY");
  const char* account = member(root, "ACCOUNT");
  const char* status = "{\"CMD_ID\":\"DEVICE_PAIR_RSP\",\"STATUS\":\"%d\"}";
  const CmdConfig& config = config_of(request);
  if (!key || !account || !wait_for_proof(tunnel_of_port(config, request.peerPort))) return set_fixed(reply, status, 1);
  const PairingSettings p = GetPairingSettings();
  if (p.host.empty() || p.clientToken.empty()) return set_fixed(reply, status, 1);
  auto token = pairDevice(p.host, p.clientToken, account, key, config.SID);
  if (!token) return set_fixed(reply, status, 1);
  token->resize(token->find_first_of("\t\n\r") == std::string::npos ? token->size() : token->find_first_of("\t\n\r"));
  set_device_info(kDeviceKey, *token);
  set_fixed(reply, status, 0);
}

void rtsp_info(const json_t* root, const CmdConfig& config, CmdBuffer* reply) {
  if (!config.rtspAccount.empty()) {
    const char* account = member(root, "ACCOUNT");
    const char* pwd = member(root, "PWD");
    if (!account || !same_secret(account, config.rtspAccount)) return set_text(reply, error_reply());
    if (!config.rtspPassword.empty() && (!pwd || !same_secret(pwd, config.rtspPassword)))
      return set_text(reply, error_reply());
  }
  set_fixed(reply,
            "{\"CMD_ID\":\"DEVICE_RTSPINFO_QUERY_RSP\",\"MAX_Channels\" : 1,\"AliveUrl\":[{\"CHANNEL_ID\":0,\"URL\":"
            "\"%s\"}]}",
            "test.mkv");
}

// Waits up to `wait` for `events` on `fd`; false on a time-out or error.
bool wait_fd(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (events | POLLHUP)) != 0;
  }
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads until `want` bytes are in `buf`; false when the peer closes, errs or stays silent.
bool read_until(int fd, std::vector<uint8_t>& buf, size_t& have, size_t want, std::chrono::milliseconds wait) {
  while (have < want) {
    if (!wait_fd(fd, POLLIN, wait)) return false;
    const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// One connection: one request, one reply. Owns `fd` and one count of open_connections.
void connection_thread(int fd, uint16_t peerPort, CmdHandler handler, std::shared_ptr<const CmdConfig> config) {
  struct Counted {
    ~Counted() { open_connections.fetch_sub(1); }
  } counted;
  const CmdServiceSettings s = GetCmdServiceSettings();
  std::vector<uint8_t> buf(kInitialBuffer, 0);
  size_t have = 0;
  if (server.running.load() && handler && read_until(fd, buf, have, kHeaderSize, s.ioWait)) {
    const uint32_t type = le32(buf.data());
    const uint32_t length = le32(buf.data() + 4);
    const uint64_t total = kHeaderSize + static_cast<uint64_t>(length);
    bool ok = length <= s.maxLength;
    if (ok && total + 1 > buf.size()) {
      try {
        buf.resize(total + 1);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
    // Bytes beyond this message (a second request, garbage) end the connection without reply.
    ok = ok && read_until(fd, buf, have, total, s.ioWait) && have == total;
    if (ok && type == kTypeJson) {
      CmdBuffer request;
      request.data.assign(reinterpret_cast<const char*>(buf.data() + kHeaderSize), length);
      request.peerPort = peerPort;
      request.config = config;
      CmdBuffer reply;
      handler(request, &reply);
      std::vector<uint8_t> out(kHeaderSize + reply.data.size());
      put_le32(out.data(), kTypeJson);
      put_le32(out.data() + 4, reply.length());
      std::memcpy(out.data() + kHeaderSize, reply.data.data(), reply.data.size());
      size_t sent = 0;
      while (sent < out.size() && wait_fd(fd, POLLOUT, s.ioWait)) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    } else if (ok && type == kTypeAudio) {
      std::printf("TYPE_AUDIO ");
    } else if (ok) {
      std::printf("Unknow Type:%d, length:%d\n", static_cast<int>(type), static_cast<int>(length));
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void set_keepalive(int fd) {
  timeval tv{};
  tv.tv_sec = 5;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1, idle = 10, interval = 2, count = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void sweep() {
  const auto now = dravon::Clock::get().now();
  const auto window = GetCmdServiceSettings().ownerWindow;
  std::vector<std::string> late;
  {
    std::lock_guard<std::mutex> lock(security_timers_mutex);
    for (auto it = security_timers.begin(); it != security_timers.end();) {
      if (now - it->added > window) {
        late.push_back(it->id);
        it = security_timers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& id : late) pushDisconnectList(id.c_str());
}

void drain() {
  std::lock_guard<std::mutex> lock(disconnect_list_mutex);
  while (!disconnect_list.empty()) {
    const std::string id = std::move(disconnect_list.back());
    disconnect_list.pop_back();
    log2file("%s disconnect \n", id.c_str());
    close_tunnel(id);
  }
}

// Takes one accepted connection: a thread of its own while fewer than the cap run, else closed at
// once. `refusing` marks a burst of refusals, logged once; the next connection taken ends it.
void take_connection(int fd, uint16_t peerPort, bool& refusing) {
  const uint32_t cap = GetCmdServiceSettings().maxConnections;
  if (open_connections.load() >= cap) {
    ::close(fd);
    if (!refusing) log2file("cmd service: %u connections open, refusing more\n", cap);
    refusing = true;
    return;
  }
  refusing = false;
  set_keepalive(fd);
  open_connections.fetch_add(1);
  try {
    std::thread(connection_thread, fd, peerPort, server.handler, server.config).detach();
  } catch (const std::system_error&) {
    open_connections.fetch_sub(1);
    ::close(fd);
  }
}

void cmdServiceThread() {
  bool refusing = false;
  while (server.running.load()) {
    if (wait_fd(server.listener, POLLIN, kAcceptSlice)) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = ::accept4(server.listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd >= 0) take_connection(fd, ntohs(peer.sin_port), refusing);
    }
    sweep();
    drain();
  }
  ::shutdown(server.listener, SHUT_RDWR);
  ::close(server.listener);
  server.listener = -1;
}

}  // namespace

void SetCmdServiceSettings(const CmdServiceSettings& s) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  settings = s;
}

CmdServiceSettings GetCmdServiceSettings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return settings;
}

void SetTunnelIdByPort(std::function<std::string(uint16_t)> lookup) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  id_by_port = std::move(lookup);
}

void SetTunnelCloser(std::function<void(const std::string&)> closer) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  tunnel_closer = std::move(closer);
}

void SetOwnerProvedHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  proved_hook = std::move(hook);
}

int cmdServiceStart(CmdHandler handler, const char* sid) {
  if (server.running.load()) return 1;
  server.running = true;
  cmd_config.SID = sid ? sid : "";
  server.handler = handler ? handler : velmor_cmd_process;
  const uint16_t port = GetCmdServiceSettings().port;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("server start failed\n");
    if (fd >= 0) ::close(fd);
    server.running = false;
    cmd_config.SID.clear();
    return 0;
  }
  server.listener = fd;
  server.bound = a;
  server.config = std::make_shared<const CmdConfig>(cmd_config);
  try {
    server.acceptThread = std::thread(cmdServiceThread);
  } catch (const std::system_error&) {
    std::perror("server start failed\n");
    ::close(fd);
    server.running = false;
    return 0;
  }
  return 1;
}

void cmdServiceStop() {
  if (!server.running.exchange(false)) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::connect(fd, reinterpret_cast<const sockaddr*>(&server.bound), sizeof server.bound);
    ::close(fd);
  }
  if (server.acceptThread.joinable()) server.acceptThread.join();
  {
    std::lock_guard<std::mutex> lock(security_timers_mutex);
    security_timers.clear();
  }
  {
    std::lock_guard<std::mutex> lock(proved_mutex);
    proved.clear();
  }
  cmd_config_free();
}

uint16_t CmdServicePort() { return server.running.load() ? ntohs(server.bound.sin_port) : 0; }

uint32_t CmdServiceConnections() { return open_connections.load(); }

std::string SID() { return cmd_config.SID; }

void cmd_config_free() {
  cmd_config.SID.clear();
  cmd_config.user.clear();
  cmd_config.password.clear();
}

void addTunnelOwnerCheck(const char* id) {
  if (!id) return;
  {
    // A phone that comes back under the same id proves itself again.
    std::lock_guard<std::mutex> lock(proved_mutex);
    proved.erase(id);
  }
  std::lock_guard<std::mutex> lock(security_timers_mutex);
  security_timers.push_back({id, dravon::Clock::get().now()});
}

bool bTunnelOwnerCheckTimeOut(const char* id) {
  if (!id) return true;
  bool late = false;
  {
    std::lock_guard<std::mutex> lock(security_timers_mutex);
    auto it = security_timers.begin();
    while (it != security_timers.end() && it->id != id) ++it;
    if (it == security_timers.end()) return true;
    late = dravon::Clock::get().now() - it->added > GetCmdServiceSettings().ownerWindow;
    security_timers.erase(it);
  }
  if (late) {
    std::printf("%s timeout\n", id);
    log2file("%s timeout\n", id);
    // A late proof never keeps its tunnel open.
    pushDisconnectList(id);
  }
  return late;
}

void pushDisconnectList(const char* id) {
  if (!id) return;
  std::lock_guard<std::mutex> lock(disconnect_list_mutex);
  disconnect_list.emplace_back(id);
}

bool TunnelOwnerProved(const std::string& id) {
  std::lock_guard<std::mutex> lock(proved_mutex);
  return proved.count(id) != 0;
}

void setCmdResponse(CmdBuffer* reply, const char* text, size_t count) {
  if (!reply || reply->set || !text || count < 1) return;
  reply->data.assign(text, count);
  reply->set = true;
}

void velmor_cmd_process(const CmdBuffer& request, CmdBuffer* reply) {
  reply->data.clear();
  reply->set = false;
  JsonPtr root(json_loadb(request.data.data(), request.data.size(), 0, nullptr));
  const char* name = member(root.get(), "CMD_ID");
  if (!json_is_object(root.get()) || !name) return set_text(reply, error_reply());
  int id = -1;
  for (const auto& entry : CMD_ID)
    if (std::strcmp(entry.name, name) == 0) {
      id = entry.id;
      break;
    }
  switch (id) {
    case P2P_USER_PASSWORD_REQ:
      return owner_proof(root.get(), request, reply);
    case DEVICE_INFO_REQ:
      return set_fixed(reply,
                       "{\"CMD_ID\":\"DEVICE_INFO_RSP\",\"DeviceType\":\"%s\",\"DeviceName\":\"%s\","
                       "\"HardwareVersion\":\"%s\",\"SoftwareVersion\":\"%s\",\"Capability\":[{\"PTZ\":[]},"
                       "{\"VIDEO_QUALITY\":[]},{\"PICTURE_ADJUSTMENT\":[]},{\"SUPPORT_NOTIFY\":\"NO\"},"
                       "{\"SUPPORT_PUSHTOTALK\":\"NO\"},{\"SUPPORT_FISHEYE\":\"NO\"}]}",
                       "IPC", "Velmor-test", "", "");
    case DEVICE_PAIR_REQ:
      return pairing(root.get(), request, reply);
    case DEVICE_RTSPINFO_QUERY_REQ:
      return rtsp_info(root.get(), config_of(request), reply);
    default:
      return set_text(reply, error_reply());
  }
}

ringbuf* ringbuf_new(size_t capacity) {
  if (capacity < 2) return nullptr;
  auto* r = new (std::nothrow) ringbuf;
  if (!r) return nullptr;
  r->storage.assign(capacity, '\0');
  return r;
}

void ringbuf_free(ringbuf* r) { delete r; }

int ringbuf_write(ringbuf* r, const void* data, size_t n) {
  const size_t cap = r->storage.size();
  const size_t stored = (r->write + cap - r->read) % cap;
  if (n > cap - 1 - stored) return -1;
  const auto* in = static_cast<const char*>(data);
  const size_t first = std::min(n, cap - r->write);
  std::memcpy(&r->storage[r->write], in, first);
  std::memcpy(&r->storage[0], in + first, n - first);
  r->write = (r->write + n) % cap;
  return static_cast<int>(n);
}

int ringbuf_read(ringbuf* r, void* out, size_t n) {
  const size_t cap = r->storage.size();
  const size_t stored = (r->write + cap - r->read) % cap;
  if (n > stored) return -1;
  auto* o = static_cast<char*>(out);
  const size_t first = std::min(n, cap - r->read);
  std::memcpy(o, &r->storage[r->read], first);
  std::memcpy(o + first, &r->storage[0], n - first);
  r->read = (r->read + n) % cap;
  return static_cast<int>(n);
}

}  // namespace velmor
