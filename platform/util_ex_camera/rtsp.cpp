// The RTSP recorder of http_request mode 4: RTSP 1.0 over TCP (DESCRIBE, SETUP with RTP over UDP,
// PLAY, OPTIONS to keep the session alive, TEARDOWN), Basic or Digest authentication, the H.264
// stream of the first video track depacketised into an Annex-B file. RTP is taken only from the
// RTSP server's address. Every wait is bounded by the request's time-outs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "transfer_internal.h"
#include "util_ex/rtp_h264.h"

namespace util_ex_detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr int kKeepAliveSeconds = 25;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Unbase64(const std::string& in) {
  std::string s;
  for (char c : in)
    if (!isspace(static_cast<unsigned char>(c))) s += c;
  if (s.empty() || s.size() % 4 == 1) return "";
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  size_t len = static_cast<size_t>(n);
  for (size_t i = s.size(); i > 0 && s[i - 1] == '=' && len > 0; --i) --len;
  out.resize(len);
  return out;
}

struct Url {
  std::string host, port = "554", user, pass, clean;  // clean: without the user part
};

bool ParseUrl(const char* text, Url* u) {
  if (!http_url_is_rtsp(text)) return false;
  const std::string s = text;
  const size_t auth = 7;
  size_t path = s.find_first_of("/?#", auth);
  if (path == std::string::npos) path = s.size();
  std::string hostport = s.substr(auth, path - auth);
  const size_t at = hostport.rfind('@');
  if (at != std::string::npos) {
    const std::string info = hostport.substr(0, at);
    const size_t colon = info.find(':');
    u->user = PercentDecode(info.substr(0, colon));
    if (colon != std::string::npos) u->pass = PercentDecode(info.substr(colon + 1));
    hostport = hostport.substr(at + 1);
  }
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string::npos) return false;
    u->host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') u->port = hostport.substr(close + 2);
  } else {
    const size_t colon = hostport.rfind(':');
    u->host = hostport.substr(0, colon);
    if (colon != std::string::npos) u->port = hostport.substr(colon + 1);
  }
  if (u->host.empty() || u->port.empty()) return false;
  for (char c : u->port)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  u->clean = "rtsp://" + hostport + s.substr(path);
  return true;
}

struct Response {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// "name=value" or name="value" parameters of an authentication challenge.
std::map<std::string, std::string> ChallengeParams(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (isspace(static_cast<unsigned char>(text[i])) || text[i] == ',')) ++i;
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    const std::string name = Lower(Trim(text.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      ++i;
    } else {
      const size_t end = text.find(',', i);
      value = Trim(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end == std::string::npos ? text.size() : end;
    }
    out[name] = value;
  }
  return out;
}

class Session {
 public:
  Session(const Url& url, const http_req& r) : url_(url), req_(r) {
    if (r.user && *r.user) {
      user_ = r.user;
      pass_ = r.pass ? r.pass : "";
    } else {
      user_ = url.user;
      pass_ = url.pass;
    }
  }
  ~Session() {
    std::fill(pass_.begin(), pass_.end(), '\0');
  }

  bool Connect(sockaddr_storage* peer, socklen_t* peer_len) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(url_.host.c_str(), url_.port.c_str(), &hints, &list) != 0) return false;
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
      const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      int rc = connect(fd, a->ai_addr, a->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        rc = poll(&p, 1, static_cast<int>(req_.connect_timeout_ms)) == 1 &&
                     getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0
                 ? 0
                 : -1;
      }
      if (rc == 0) {
        fd_ = fd;
        memcpy(peer, a->ai_addr, a->ai_addrlen);
        *peer_len = a->ai_addrlen;
        ok = true;
      } else {
        close(fd);
      }
    }
    freeaddrinfo(list);
    return ok;
  }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Sends a request (again with credentials when the first answer is 401 and some are known).
  bool Request(const std::string& method, const std::string& uri, const std::string& extra, Response* out) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                         "\r\nUser-Agent: util_ex\r\n" + Authorization(method, uri) + extra;
      if (!session_.empty()) text += "Session: " + session_ + "\r\n";
      text += "\r\n";
      if (!SendAll(text)) return false;
      if (!ReadResponse(out)) return false;
      if (out->status != 401 || attempt == 1 || user_.empty() || !TakeChallenge(*out)) return true;
    }
    return true;
  }

  std::string session_;

 private:
  std::string Authorization(const std::string& method, const std::string& uri) {
    if (scheme_.empty()) return "";
    if (scheme_ == "basic") return "Authorization: Basic " + Base64(user_ + ":" + pass_) + "\r\n";
    const std::string ha1 = Md5Hex(user_ + ":" + realm_ + ":" + pass_);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    std::string a = "Authorization: Digest username=\"" + user_ + "\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ +
                    "\", uri=\"" + uri + "\"";
    if (qop_auth_) {
      char nc[9];
      snprintf(nc, sizeof nc, "%08x", ++nc_);
      unsigned char raw[8];
      RAND_bytes(raw, sizeof raw);
      std::string cnonce;
      for (unsigned char b : raw) {
        char h[3];
        snprintf(h, sizeof h, "%02x", b);
        cnonce += h;
      }
      a += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\", response=\"" +
           Md5Hex(ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
    } else {
      a += ", response=\"" + Md5Hex(ha1 + ":" + nonce_ + ":" + ha2) + "\"";
    }
    if (!opaque_.empty()) a += ", opaque=\"" + opaque_ + "\"";
    return a + "\r\n";
  }

  // Digest is preferred to Basic; false when the server offers neither.
  bool TakeChallenge(const Response& r) {
    bool basic = false;
    auto range = r.headers.equal_range("www-authenticate");
    for (auto it = range.first; it != range.second; ++it) {
      const std::string v = Trim(it->second);
      const size_t sp = v.find(' ');
      const std::string scheme = Lower(v.substr(0, sp));
      if (scheme == "digest") {
        auto p = ChallengeParams(sp == std::string::npos ? "" : v.substr(sp + 1));
        if (!p.count("nonce")) continue;
        const std::string alg = Lower(p["algorithm"]);
        if (!alg.empty() && alg != "md5") continue;
        scheme_ = "digest";
        realm_ = p["realm"];
        nonce_ = p["nonce"];
        opaque_ = p["opaque"];
        qop_auth_ = false;
        const std::string qops = Lower(p["qop"]);
        for (size_t i = 0; i <= qops.size();) {
          size_t comma = qops.find(',', i);
          if (comma == std::string::npos) comma = qops.size();
          if (Trim(qops.substr(i, comma - i)) == "auth") qop_auth_ = true;
          i = comma + 1;
        }
        nc_ = 0;
        return true;
      }
      if (scheme == "basic") basic = true;
    }
    if (basic) {
      scheme_ = "basic";
      return true;
    }
    return false;
  }

  bool SendAll(const std::string& text) {
    size_t off = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(req_.timeout_ms);
    while (off < text.size()) {
      const ssize_t n = send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (!Wait(POLLOUT, deadline)) return false;
    }
    return true;
  }

  bool Wait(short events, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    return poll(&p, 1, static_cast<int>(left)) == 1;
  }

  // More bytes into in_; false on close, error or the deadline.
  bool Fill(Clock::time_point deadline) {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (!Wait(POLLIN, deadline)) return false;
    }
  }

  bool ReadResponse(Response* out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(req_.timeout_ms);
    for (;;) {
      // Interleaved binary data ("$", channel, length) is skipped: this client asked for UDP.
      while (!in_.empty() && in_[0] == '$') {
        if (in_.size() < 4) break;
        const size_t len = 4 + ((static_cast<size_t>(static_cast<uint8_t>(in_[2])) << 8) | static_cast<uint8_t>(in_[3]));
        if (in_.size() < len) break;
        in_.erase(0, len);
      }
      const size_t end = in_.find("\r\n\r\n");
      if (end != std::string::npos && (in_.empty() || in_[0] != '$')) {
        const std::string head = in_.substr(0, end);
        *out = Response();
        size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        const bool is_response = status_line.compare(0, 9, "RTSP/1.0 ") == 0;
        if (is_response) out->status = atoi(status_line.c_str() + 9);
        while (line_end != std::string::npos) {
          const size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
          const size_t colon = line.find(':');
          if (colon != std::string::npos)
            out->headers.emplace(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
        }
        const long length = atol(out->header("content-length").c_str());
        if (length < 0 || static_cast<size_t>(length) > kMaxBodyBytes) return false;
        while (in_.size() < end + 4 + static_cast<size_t>(length))
          if (!Fill(deadline)) return false;
        out->body = in_.substr(end + 4, static_cast<size_t>(length));
        in_.erase(0, end + 4 + static_cast<size_t>(length));
        if (is_response) return true;
        continue;  // a request of the server's: not answered
      }
      if (in_.size() > kMaxHeaderBytes) return false;
      if (!Fill(deadline)) return false;
    }
  }

  const Url& url_;
  const http_req& req_;
  int fd_ = -1;
  unsigned cseq_ = 0;
  std::string in_;
  std::string user_, pass_;
  std::string scheme_, realm_, nonce_, opaque_;
  bool qop_auth_ = false;
  unsigned nc_ = 0;
};

struct Track {
  std::string control;
  int payload_type = -1;
  std::vector<std::string> parameter_sets;
};

// The first video track whose encoding is H264, and the session-level control.
bool ParseSdp(const std::string& sdp, Track* track, std::string* session_control) {
  bool in_video = false, found = false, in_media = false;
  Track cur;
  std::vector<int> pts;
  size_t pos = 0;
  auto finish = [&] {
    if (in_video && !found && cur.payload_type >= 0) {
      *track = cur;
      found = true;
    }
  };
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 2, "m=") == 0) {
      finish();
      in_media = true;
      in_video = line.compare(0, 8, "m=video ") == 0;
      cur = Track();
      continue;
    }
    if (line.compare(0, 10, "a=control:") == 0) {
      if (!in_media)
        *session_control = line.substr(10);
      else if (in_video)
        cur.control = line.substr(10);
    } else if (in_video && line.compare(0, 9, "a=rtpmap:") == 0) {
      const int pt = atoi(line.c_str() + 9);
      const size_t sp = line.find(' ');
      if (sp != std::string::npos && Lower(line.substr(sp + 1, 5)) == "h264/" && cur.payload_type < 0)
        cur.payload_type = pt;
    } else if (in_video && line.compare(0, 7, "a=fmtp:") == 0) {
      const size_t at = line.find("sprop-parameter-sets=");
      if (at != std::string::npos) {
        std::string list = line.substr(at + 21);
        list = list.substr(0, list.find(';'));
        size_t i = 0;
        while (i <= list.size()) {
          size_t comma = list.find(',', i);
          if (comma == std::string::npos) comma = list.size();
          const std::string nal = Unbase64(list.substr(i, comma - i));
          if (!nal.empty()) cur.parameter_sets.push_back(nal);
          i = comma + 1;
        }
      }
    }
  }
  finish();
  return found;
}

std::string Resolve(const std::string& base, const std::string& control) {
  if (control.empty() || control == "*") return base;
  if (strncasecmp(control.c_str(), "rtsp://", 7) == 0) return control;
  if (!base.empty() && base.back() == '/') return base + control;
  return base + "/" + control;
}

int BindUdp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool SameHost(const sockaddr_storage& a, const sockaddr_in& from) {
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == from.sin_addr.s_addr;
  return false;
}

}  // namespace

int RecordRtsp(const http_req& r) {
  Url url;
  if (!ParseUrl(r.url, &url) || !r.file || !*r.file || r.rtp_port == 0 || r.rtp_port == 65535 || r.duration == 0)
    return -1;
  Fd rtp(BindUdp(r.rtp_port));
  Fd rtcp(BindUdp(static_cast<uint16_t>(r.rtp_port + 1)));
  if (rtp.get() < 0 || rtcp.get() < 0) return -1;

  Session s(url, r);
  sockaddr_storage peer{};
  socklen_t peer_len = 0;
  if (!s.Connect(&peer, &peer_len) || peer.ss_family != AF_INET) return -1;
  Response resp;
  if (!s.Request("DESCRIBE", url.clean, "Accept: application/sdp\r\n", &resp) || resp.status != 200) return -1;
  std::string base = resp.header("content-base");
  if (base.empty()) base = resp.header("content-location");
  if (base.empty()) base = url.clean;
  Track track;
  std::string session_control;
  if (!ParseSdp(resp.body, &track, &session_control)) return -1;
  const std::string setup_url = Resolve(base, track.control);
  if (!s.Request("SETUP", setup_url,
                 "Transport: RTP/AVP;unicast;client_port=" + std::to_string(r.rtp_port) + "-" +
                     std::to_string(r.rtp_port + 1) + "\r\n",
                 &resp) ||
      resp.status != 200)
    return -1;
  const std::string session = resp.header("session");
  s.session_ = Trim(session.substr(0, session.find(';')));
  if (s.session_.empty()) return -1;
  int keepalive = kKeepAliveSeconds;
  const size_t to = session.find("timeout=");
  if (to != std::string::npos) {
    const int t = atoi(session.c_str() + to + 8);
    if (t >= 4 && t / 2 < keepalive) keepalive = t / 2;
  }
  const std::string play_url = Resolve(base, session_control);

  TempFile out(r.file);
  if (!out.open()) return -1;
  rtp_h264_depacketiser dep(track.payload_type);
  std::string buf;
  for (const std::string& ps : track.parameter_sets)
    dep.put_nal(reinterpret_cast<const uint8_t*>(ps.data()), ps.size(), &buf);
  const uint64_t preamble_units = dep.stats().nal_units;

  if (!s.Request("PLAY", play_url, "Range: npt=0.000-\r\n", &resp) || resp.status != 200) return -1;
  const auto start = Clock::now();
  const auto stop = start + std::chrono::seconds(r.duration);
  auto last_packet = start;
  auto next_keepalive = start + std::chrono::seconds(keepalive);
  bool ok = true;
  std::vector<uint8_t> packet(65536);
  while (ok) {
    const auto now = Clock::now();
    if (now >= stop) break;
    if (now - last_packet > std::chrono::milliseconds(r.timeout_ms)) {
      ok = false;
      break;
    }
    if (now >= next_keepalive) {
      Response ka;
      // An answer of any status keeps the session; no answer is a dead server.
      if (!s.Request("OPTIONS", play_url, "", &ka)) ok = false;
      next_keepalive = now + std::chrono::seconds(keepalive);
      continue;
    }
    auto wake = std::min(stop, next_keepalive);
    wake = std::min(wake, last_packet + std::chrono::milliseconds(r.timeout_ms) + std::chrono::milliseconds(1));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    pollfd p[2] = {{rtp.get(), POLLIN, 0}, {rtcp.get(), POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(ms)) <= 0) continue;
    if (p[1].revents & POLLIN) {
      char drop[2048];
      while (recv(rtcp.get(), drop, sizeof drop, 0) > 0) {
      }
    }
    if (!(p[0].revents & POLLIN)) continue;
    for (;;) {
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = recvfrom(rtp.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) break;
      if (!SameHost(peer, from)) continue;
      last_packet = Clock::now();
      dep.push(packet.data(), static_cast<size_t>(n), &buf);
    }
    if (buf.size() >= 64 * 1024) {
      if (!WriteAll(out.fd(), buf)) ok = false;
      buf.clear();
    }
  }
  Response bye;
  s.Request("TEARDOWN", play_url, "", &bye);
  s.Close();
  if (!ok || dep.stats().nal_units <= preamble_units) return -1;
  if (!WriteAll(out.fd(), buf)) return -1;
  return out.commit() ? 0 : -1;
}

}  // namespace util_ex_detail
