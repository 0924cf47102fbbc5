// The tunnel-information socket service and the unix-socket helpers. Clients must bind their end
// to a path (the accept reads it back) and run as root or as the agent's own user (SO_PEERCRED).
#include "tunnel_info_service.h"

#include <jansson.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "agent.h"
#include "conn_invoker.h"
#include "dravon/paths.h"

namespace velmor {
namespace {

constexpr int kBacklog = 5;
constexpr size_t kInitialBuffer = 512;
constexpr const char* kSuccess = "{\"Success\":true}";

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// The service's state: `running` is read by every thread; the rest changes only in start and stop.
struct InfoService {
  std::atomic<bool> running{false};
  int listener = -1;
  std::thread acceptThread;
  std::string path;  // resolved under the root
  std::string sid;
};
InfoService service;

std::mutex settings_mutex;
TunnelInfoServiceSettings settings;  // guarded by settings_mutex
TunnelInfoSource source;             // likewise

std::atomic<int> audio_socket{-1};

bool make_address(const std::string& path, sockaddr_un* a, socklen_t* len) {
  if (path.size() >= sizeof a->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return true;
}

TunnelInfoServiceSettings current_settings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return settings;
}

TunnelInfoSource current_source() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return source;
}

std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// One length-prefixed message into `text`; false when the client closes, errs, stays silent or
// announces more than the cap.
bool read_message(int fd, std::vector<char>& buf, std::string* text, const TunnelInfoServiceSettings& s) {
  size_t have = 0;
  uint64_t want = 4;
  bool sized = false;
  while (have < want) {
    // Every read waits at most the period, so a client that stops mid-message is let go.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(s.wait.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf.data() + have, static_cast<size_t>(want) - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
    if (!sized && have >= 4) {
      const auto* b = reinterpret_cast<const uint8_t*>(buf.data());
      const uint64_t length = static_cast<uint64_t>(b[0]) | static_cast<uint64_t>(b[1]) << 8 |
                              static_cast<uint64_t>(b[2]) << 16 | static_cast<uint64_t>(b[3]) << 24;
      if (length > s.maxLength) return false;
      want = 4 + length;
      sized = true;
      if (want + 1 > buf.size()) buf.resize(static_cast<size_t>(want) + 1);
    }
  }
  text->assign(buf.data() + 4, static_cast<size_t>(want) - 4);
  return true;
}

bool send_message(int fd, const std::string& text) {
  std::string out(4, '\0');
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
  out += text;
  return send_all(fd, out.data(), out.size()) == 1;
}

std::string dump(const json_t* j) {
  char* text = json_dumps(j, JSON_COMPACT | JSON_PRESERVE_ORDER);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

TunnelInfo tunnel_of_port(const TunnelInfoSource& src, const std::string& sid, uint16_t port) {
  if (src.byPort) return src.byPort(port);
  return ConnInvoker_GetP2PTunnelInfomationByPort(sid.c_str(), port);
}

void answer_ports(int fd, const json_t* ports, const TunnelInfoSource& src, const std::string& sid) {
  JsonPtr reply(json_object());
  size_t i;
  const json_t* v;
  json_array_foreach(ports, i, v) {
    if (!json_is_number(v)) continue;
    const double n = json_number_value(v);
    if (!(n >= 0 && n < 65536)) break;
    const auto port = static_cast<uint16_t>(n);
    const TunnelInfo info = tunnel_of_port(src, sid, port);
    json_t* pair = json_array();
    json_array_append_new(pair, json_string(text_of(info.m_strP2PServerID, sizeof info.m_strP2PServerID).c_str()));
    json_array_append_new(pair, json_string(text_of(info.m_strPeerAddress, sizeof info.m_strPeerAddress).c_str()));
    json_object_set_new(reply.get(), std::to_string(port).c_str(), pair);
  }
  send_message(fd, dump(reply.get()));
}

void answer_list(int fd, const TunnelInfoSource& src) {
  const std::vector<TunnelInfo> tunnels = src.list ? src.list() : AgentTunnels();
  JsonPtr reply(json_object());
  json_t* list = json_array();
  for (const auto& t : tunnels) {
    json_t* o = json_object();
    json_object_set_new(o, "m_nP2PType", json_integer(t.m_nP2PType));
    json_object_set_new(o, "m_strP2PClientID", json_string(text_of(t.m_strP2PClientID, sizeof t.m_strP2PClientID).c_str()));
    json_object_set_new(o, "m_strP2PServerID", json_string(text_of(t.m_strP2PServerID, sizeof t.m_strP2PServerID).c_str()));
    json_object_set_new(o, "m_strPeerAddress", json_string(text_of(t.m_strPeerAddress, sizeof t.m_strPeerAddress).c_str()));
    json_array_append_new(list, o);
  }
  json_object_set_new(reply.get(), "TunnelInfos", list);
  send_message(fd, dump(reply.get()));
}

// `sid` is the thread's own copy: a connection may outlive the service's stop.
void connection_thread(int fd, std::string sid) {
  const TunnelInfoServiceSettings s = current_settings();
  std::vector<char> buf(kInitialBuffer, 0);
  for (;;) {
    std::string text;
    if (!read_message(fd, buf, &text, s)) break;
    JsonPtr root(json_loadb(text.data(), text.size(), 0, nullptr));
    if (!root) break;
    const bool keepAlive = json_is_true(json_object_get(root.get(), "keepAlive"));
    const json_t* command = json_object_get(root.get(), "Command");
    const char* name = json_is_string(command) ? json_string_value(command) : "";
    const TunnelInfoSource src = current_source();
    if (std::strcmp(name, "GetP2PServerIDByPorts") == 0) {
      answer_ports(fd, json_object_get(root.get(), "Ports"), src, sid);
    } else if (std::strcmp(name, "RemoveTunnelByP2PServerID") == 0) {
      const json_t* id = json_object_get(root.get(), "P2PServerID");
      if (json_is_string(id)) {
        if (src.close)
          src.close(json_string_value(id));
        else
          ConnInvoker_StopHostConnectedClinet(sid.c_str(), json_string_value(id));
      }
      send_message(fd, kSuccess);
    } else if (std::strcmp(name, "GetConnectedTunnelInfo") == 0) {
      answer_list(fd, src);
    }
    if (!keepAlive) break;
  }
  ::close(fd);
}

// Root and the agent's own user only.
bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

void accept_thread() {
  while (service.running.load()) {
    const int fd = unix_socket_accept(service.listener, nullptr);
    if (fd == -1) {
      // Out of descriptors or the like: retry, without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fd < 0) continue;
    if (!service.running.load()) {
      ::close(fd);
      break;
    }
    if (!peer_allowed(fd)) {
      ::close(fd);
      continue;
    }
    try {
      std::thread(connection_thread, fd, service.sid).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}

}  // namespace

int unix_socket_listen(const char* path) {
  sockaddr_un a{};
  socklen_t len = 0;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path);
  if (!make_address(path, &a, &len) || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::chmod(path, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -2;
  }
  if (::listen(fd, kBacklog) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -3;
  }
  return fd;
}

int unix_socket_accept(int listenfd, uid_t* uid) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  const int fd = ::accept4(listenfd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const size_t pathLen = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  const std::string path(a.sun_path, strnlen(a.sun_path, pathLen));
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    const int e = path.empty() ? EINVAL : errno;
    ::close(fd);
    errno = e;
    return -2;
  }
  if (uid) *uid = st.st_uid;
  ::unlink(path.c_str());
  return fd;
}

int unix_socket_conn(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  char own[32];
  std::snprintf(own, sizeof own, "/tmp/scktmp%05d", static_cast<int>(::getpid()));
  const std::string ownPath = dravon::root_path(own);
  sockaddr_un a{};
  socklen_t len = 0;
  ::unlink(ownPath.c_str());
  if (!make_address(ownPath, &a, &len) || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -2;
  }
  if (!make_address(path, &a, &len) || ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(ownPath.c_str());
    errno = e;
    return -4;
  }
  return fd;
}

int unix_socket_close(int fd) { return ::close(fd); }

int send_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return 1;
}

void SetTunnelInfoServiceSettings(const TunnelInfoServiceSettings& s) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  settings = s;
}

void SetTunnelInfoSource(const TunnelInfoSource& s) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  source = s;
}

int TunnelInfoService_Start(const char* path, const char* sid) {
  if (service.running.load()) return 1;
  service.sid = sid ? sid : "";
  service.path = dravon::root_path(path ? path : kTunnelInfoSocketPath);
  service.running = true;
  service.listener = unix_socket_listen(service.path.c_str());
  if (service.listener < 0) {
    service.running = false;
    service.sid.clear();
    service.path.clear();
    return 0;
  }
  try {
    service.acceptThread = std::thread(accept_thread);
  } catch (const std::system_error&) {
    ::close(service.listener);
    service.running = false;
    return 0;
  }
  return 1;
}

void TunnelInfoService_Stop() {
  if (!service.running.exchange(false)) return;
  const int fd = unix_socket_conn(service.path.c_str());
  if (fd >= 0) ::close(fd);
  if (service.acceptThread.joinable()) service.acceptThread.join();
  ::close(service.listener);
  service.listener = -1;
  ::unlink(service.path.c_str());
  service.path.clear();
  service.sid.clear();
}

int audioSocketOpen() {
  audio_socket = unix_socket_conn(dravon::root_path(kAudioSocketPath).c_str());
  return 0;
}

void audioSocketClose() {
  const int fd = audio_socket.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace velmor
