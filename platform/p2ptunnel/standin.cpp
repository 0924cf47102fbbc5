// Stand-in for the vendor P2P tunnel libraries, over loopback sockets. After a successful start it
// listens on 127.0.0.1:listen_port; each connection is one session with a hello of our own. Each
// session runs on a thread of its own, which calls the session callback and, when the client goes,
// the status callback with TUNNEL_ER_DISCONNECTED. Settings come from etc/p2ptunnel.conf, faults from
// the control FIFO tmp/p2ptunnel.ctl, and every call is appended to var/log/p2ptunnel.log (the
// authentication data never is).
//
// Locking: `mutex_` guards the stand-in's state and is never held while a callback runs; the log has
// its own lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/settings_file.h"
#include "p2ptunnel_api.h"
#include "p2ptunnel_standin.h"

namespace p2ptunnel {

namespace {

constexpr unsigned int kVersion = 0x03020100;
constexpr int kNoSession = -1;  // the answer when no session id is free

std::mutex logLock;

// Appends one line to var/log/p2ptunnel.log.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  n = std::min<int>(n, static_cast<int>(sizeof line) - 2);
  line[n++] = '\n';
  std::lock_guard<std::mutex> g(logLock);
  const std::string path = dravon::root_path("/var/log/p2ptunnel.log");
  dravon::make_dirs(path.substr(0, path.rfind('/')));
  if (!dravon::append_log_file(path, std::string_view(line, static_cast<size_t>(n))))
    std::fprintf(stderr, "p2ptunnel: %s: %s\n", path.c_str(), std::strerror(errno));
}

bool read_exact(int fd, uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Session {
  int sid = 0;
  dravon::UniqueFd fd;
  std::atomic<int64_t> lastIo{0};  // steady seconds
};

int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class StandIn {
 public:
  // Never destroyed: library threads may still run while the process ends.
  static StandIn& get() {
    static StandIn* s = new StandIn;
    return *s;
  }

  int initialize(unsigned int maxSessions) {
    const dravon::SettingsMap s = dravon::readSettingsFile("/etc/p2ptunnel.conf");
    std::lock_guard<std::mutex> g(mutex_);
    maxSessions_ = static_cast<int>(maxSessions);
    startResults_.clear();
    std::istringstream list(dravon::settingText(s, "start_results", "0"));
    for (std::string item; std::getline(list, item, ',');) {
      try {
        startResults_.push_back(std::stoi(item));
      } catch (const std::exception&) {
      }
    }
    if (startResults_.empty()) startResults_.push_back(0);
    startCalls_ = 0;
    port_ = dravon::settingInt(s, "listen_port", 0, 0, 65535);
    const int result = dravon::settingInt(s, "init_result", 0, -100000, 100000);
    if (result >= 0) start_control();
    return result;
  }

  int start() {
    std::lock_guard<std::mutex> g(mutex_);
    const int result = startResults_.empty() ? 0 : startResults_[std::min(startCalls_, startResults_.size() - 1)];
    ++startCalls_;
    if (result >= 0 && !listener_ && !listen_locked()) return -1;
    return result;
  }

  void set_status(P2PTunnelStatusFn cb, void* arg) {
    std::lock_guard<std::mutex> g(mutex_);
    statusCb_ = cb;
    statusArg_ = arg;
  }
  void set_session(P2PTunnelSessionInfoFn cb, void* arg) {
    std::lock_guard<std::mutex> g(mutex_);
    sessionCb_ = cb;
    sessionArg_ = arg;
  }

  int set_buf_size(int sid) {
    std::lock_guard<std::mutex> g(mutex_);
    if (bufSizeResult_) return std::exchange(bufSizeResult_, std::nullopt).value();
    return sessions_.count(sid) ? 0 : TUNNEL_ER_DISCONNECTED;
  }

  int last_io_time(int sid) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = failingLastIo_.find(sid); f != failingLastIo_.end()) return f->second;
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return TUNNEL_ER_DISCONNECTED;
    return static_cast<int>(now_s() - it->second->lastIo.load());
  }

  int disconnect(int sid) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return TUNNEL_ER_DISCONNECTED;
    ::shutdown(it->second->fd.get(), SHUT_RDWR);
    return 0;
  }

  bool control(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    int a = 0, b = 0;
    in >> word;
    if (word == "status" && in >> a >> b) {
      record("control: %s", line.c_str());
      P2PTunnelStatusFn cb;
      void* arg;
      {
        std::lock_guard<std::mutex> g(mutex_);
        cb = stopping_ ? nullptr : statusCb_;
        arg = statusArg_;
      }
      record("TunnelStatus(%d, %d)", b, a);
      if (cb) cb(b, a, arg);
      return true;
    }
    std::lock_guard<std::mutex> g(mutex_);
    if (word == "lastio" && in >> a >> b) {
      failingLastIo_[a] = b;
    } else if (word == "bufsize" && in >> a) {
      bufSizeResult_ = a;
    } else if (word == "sid" && in >> a) {
      nextSid_ = a;
    } else {
      return false;
    }
    record("control: %s", line.c_str());
    return true;
  }

  int port() {
    std::lock_guard<std::mutex> g(mutex_);
    return listener_ ? boundPort_ : 0;
  }

  void shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(mutex_);
      stopping_ = true;
      if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
      for (const auto& s : open_) ::shutdown(s->fd.get(), SHUT_RDWR);
      if (wake_) (void)!::write(wake_.get(), "x", 1);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    std::unique_lock<std::mutex> g(mutex_);
    closed_.wait(g, [this] { return open_.empty(); });
    threads_.clear();
    sessions_.clear();
    listener_.reset();
    wake_.reset();
    failingLastIo_.clear();
    bufSizeResult_.reset();
    nextSid_.reset();
    statusCb_ = nullptr;
    sessionCb_ = nullptr;
    controlRunning_ = false;
    startResults_.clear();
    startCalls_ = 0;
    stopping_ = false;
  }

 private:
  // Opens the listener and starts the accept thread; the caller holds mutex_.
  bool listen_locked() {
    dravon::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 64) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      record("listen on 127.0.0.1:%d failed: %s", port_, std::strerror(errno));
      return false;
    }
    boundPort_ = ntohs(a.sin_port);
    listener_ = std::move(fd);
    record("listening on 127.0.0.1:%d", boundPort_);
    threads_.emplace_back([this, fd = listener_.get()] { accept_loop(fd); });
    return true;
  }

  void accept_loop(int listenFd) {
    for (;;) {
      dravon::UniqueFd c(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) return;
      auto session = std::make_shared<Session>();
      session->fd = std::move(c);
      open_.insert(session);
      // Detached: shutdown() waits for open_ to empty instead of joining.
      std::thread([this, session] {
        run_session(session);
        std::lock_guard<std::mutex> g(mutex_);
        open_.erase(session);
        if (open_.empty()) closed_.notify_all();
      }).detach();
    }
  }

  // Takes the next session id: the one the control asked for, else the lowest free one.
  std::optional<int> take_sid_locked() {
    if (nextSid_) return std::exchange(nextSid_, std::nullopt);
    for (int sid = 0; sid < maxSessions_; ++sid)
      if (!sessions_.count(sid)) return sid;
    return std::nullopt;
  }

  void run_session(const std::shared_ptr<Session>& s) {
    const int fd = s->fd.get();
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t header[kHelloHeader];
    std::optional<Hello> hello;
    if (read_exact(fd, header, sizeof header)) hello = decodeHelloHeader(header);
    if (hello && hello->hasAuth && hello->authLength > 0) {
      hello->authData.resize(static_cast<size_t>(hello->authLength));
      if (!read_exact(fd, reinterpret_cast<uint8_t*>(hello->authData.data()), hello->authData.size())) hello.reset();
    }
    if (!hello) {
      record("session refused: no hello");
      return;
    }
    tv = timeval{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    P2PTunnelSessionInfo info{};
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    ::inet_ntop(AF_INET, &peer.sin_addr, info.remoteIp, sizeof info.remoteIp);
    info.remotePort = ntohs(peer.sin_port);
    info.connectionMode = hello->mode;
    info.natType = hello->natType;
    info.remoteVersion = hello->version;
    info.authDataLength = hello->authLength;
    info.authData = hello->hasAuth ? hello->authData.data() : nullptr;

    P2PTunnelSessionInfoFn cb;
    void* arg;
    std::optional<int> sid;
    {
      std::lock_guard<std::mutex> g(mutex_);
      sid = take_sid_locked();
      if (sid) {
        s->sid = *sid;
        sessions_[*sid] = s;
        failingLastIo_.erase(*sid);
      }
      s->lastIo = now_s();
      cb = stopping_ ? nullptr : sessionCb_;
      arg = sessionArg_;
    }
    info.sid = s->sid;
    const int32_t result = !sid ? kNoSession : cb ? cb(&info, arg) : 0;
    record("TunnelSessionInfo(sid %d, mode %u, NAT %u, version %X, %s:%u, authentication %s %d bytes) = %d", info.sid,
           info.connectionMode, info.natType, info.remoteVersion, info.remoteIp, info.remotePort,
           info.authData ? "with" : "without", info.authDataLength, result);
    uint8_t answer[4];
    for (int i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(static_cast<uint32_t>(result) >> (8 * i));
    const bool sent = ::send(fd, answer, sizeof answer, MSG_NOSIGNAL) == sizeof answer;
    if (result != 0 || !sent) {
      forget(s);
      return;
    }
    // The session lasts until the client goes (or is disconnected).
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
      if (n < 0 && errno != EINTR) break;
      if (n > 0) s->lastIo = now_s();
    }
    P2PTunnelStatusFn status;
    {
      std::lock_guard<std::mutex> g(mutex_);
      status = stopping_ ? nullptr : statusCb_;
      arg = statusArg_;
    }
    // The id is released only after the callback, so no new session can take it before the
    // server has heard that the old one went.
    record("TunnelStatus(%d, %d)", TUNNEL_ER_DISCONNECTED, s->sid);
    if (status) status(TUNNEL_ER_DISCONNECTED, s->sid, arg);
    forget(s);
  }

  void forget(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = sessions_.find(s->sid);
    if (it != sessions_.end() && it->second == s) sessions_.erase(it);
  }

  // The control FIFO's reader, started once per initialisation.
  void start_control() {
    if (controlRunning_) return;
    const std::string path = dravon::root_path("/tmp/p2ptunnel.ctl");
    dravon::make_dirs(path.substr(0, path.rfind('/')));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && ::mkfifo(path.c_str(), 0600) != 0) return;
    // Opened for writing too, so the reader never sees an end while no writer is there.
    dravon::UniqueFd fifo(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    int pipefd[2];
    if (!fifo || ::pipe2(pipefd, O_CLOEXEC) != 0) return;
    wake_.reset(pipefd[1]);
    controlRunning_ = true;
    threads_.emplace_back([this, fifo = fifo.release(), wake = pipefd[0]] { control_loop(fifo, wake); });
  }

  void control_loop(int fifoFd, int wakeFd) {
    dravon::UniqueFd fifo(fifoFd), wake(wakeFd);
    std::string pending;
    for (;;) {
      pollfd p[2] = {{fifo.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      char buf[256];
      const ssize_t n = ::read(fifo.get(), buf, sizeof buf);
      if (n <= 0) continue;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!control(line)) record("control: unknown line \"%s\"", line.c_str());
      }
    }
  }

  std::mutex mutex_;
  int maxSessions_ = 0;
  std::vector<int> startResults_;
  size_t startCalls_ = 0;
  int port_ = 0;
  int boundPort_ = 0;
  dravon::UniqueFd listener_;
  dravon::UniqueFd wake_;  // ends the control thread
  bool controlRunning_ = false;
  bool stopping_ = false;
  P2PTunnelStatusFn statusCb_ = nullptr;
  void* statusArg_ = nullptr;
  P2PTunnelSessionInfoFn sessionCb_ = nullptr;
  void* sessionArg_ = nullptr;
  std::map<int, std::shared_ptr<Session>> sessions_;  // live sessions by id
  std::map<int, int> failingLastIo_;
  std::optional<int> bufSizeResult_;
  std::optional<int> nextSid_;
  std::set<std::shared_ptr<Session>> open_;  // every connection whose thread still runs
  std::condition_variable closed_;            // open_ became empty
  std::vector<std::thread> threads_;          // the accept and control threads
};

}  // namespace

bool control(const std::string& line) { return StandIn::get().control(line); }
void shutdown() { StandIn::get().shutdown(); }
int listenPort() { return StandIn::get().port(); }

}  // namespace p2ptunnel

using p2ptunnel::record;
using p2ptunnel::StandIn;

extern "C" int P2PTunnelServer_GetStatus(P2PTunnelStatusFn callback, void* arg) {
  StandIn::get().set_status(callback, arg);
  record("P2PTunnelServer_GetStatus(%s, \"%s\") = 0", callback ? "callback" : "NULL", arg ? static_cast<const char*>(arg) : "");
  return 0;
}

extern "C" unsigned int P2PTunnel_Version(void) {
  record("P2PTunnel_Version() = %X", p2ptunnel::kVersion);
  return p2ptunnel::kVersion;
}

extern "C" int P2PTunnelServerInitialize(unsigned int maxSessions) {
  const int result = StandIn::get().initialize(maxSessions);
  record("P2PTunnelServerInitialize(%u) = %d", maxSessions, result);
  return result;
}

extern "C" int P2PTunnelServer_Start(const char* uid) {
  const int result = StandIn::get().start();
  record("P2PTunnelServer_Start(\"%s\") = %d", uid ? uid : "", result);
  return result;
}

extern "C" int P2PTunnelServer_GetSessionInfo(P2PTunnelSessionInfoFn callback, void* arg) {
  StandIn::get().set_session(callback, arg);
  record("P2PTunnelServer_GetSessionInfo(%s, \"%s\") = 0", callback ? "callback" : "NULL",
         arg ? static_cast<const char*>(arg) : "");
  return 0;
}

extern "C" int IOTC_Initialize2(uint16_t udpPort) {
  record("IOTC_Initialize2(%u) = 0", udpPort);
  return 0;
}

extern "C" void IOTC_Set_Device_Name(const char* name) { record("IOTC_Set_Device_Name(\"%s\")", name ? name : ""); }

extern "C" int P2PTunnel_SetBufSize(int sid, int size) {
  const int result = StandIn::get().set_buf_size(sid);
  record("P2PTunnel_SetBufSize(%d, %d) = %d", sid, size, result);
  return result;
}

extern "C" int P2PTunnel_LastIOTime(int sid) {
  const int result = StandIn::get().last_io_time(sid);
  record("P2PTunnel_LastIOTime(%d) = %d", sid, result);
  return result;
}

extern "C" int peertunneld_Disconnect(int sid) {
  const int result = StandIn::get().disconnect(sid);
  record("peertunneld_Disconnect(%d) = %d", sid, result);
  return result;
}
