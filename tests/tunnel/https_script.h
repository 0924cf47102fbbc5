// A scripted HTTPS server for the rendezvous tests: OpenSSL on 127.0.0.1, one connection at a time
// on a thread of its own, each request answered by the test's function (status and body), every
// request body kept. Also the test CA: a CA and server certificates made with `openssl req`.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"

namespace velmor::test {

struct HttpsRequest {
  std::string path;
  std::string body;
};
struct HttpsReply {
  int status = 200;
  std::string body;
};

// The extension file of NAME's certificate: the name as its subject alternative name.
inline void write_san_file(const std::string& dir, const std::string& name) {
  FILE* f = fopen((dir + "/" + name + ".ext").c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the extension file");
  fprintf(f, "subjectAltName=DNS:%s\n", name.c_str());
  fclose(f);
}

// Certificates of one test CA in `dir`: ca.pem, and NAME.pem / NAME.key for each name (the name
// as its subject alternative name).
inline void make_test_ca(const std::string& dir, const std::vector<std::string>& names) {
  auto run = [](const std::vector<std::string>& argv) {
    auto r = dravon::test::run(argv, std::chrono::seconds(30));
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + argv[1]);
  };
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-subj", "/CN=Test Rendezvous CA",
                       "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  run(ca);
  for (const auto& n : names) {
    std::vector<std::string> csr = {"openssl", "req"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", dir + "/" + n + ".key", "-out", dir + "/" + n + ".csr", "-subj", "/CN=" + n});
    run(csr);
    write_san_file(dir, n);
    run({"openssl", "x509", "-req", "-in", dir + "/" + n + ".csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
         "-CAcreateserial", "-out", dir + "/" + n + ".pem", "-days", "2", "-extfile", dir + "/" + n + ".ext"});
  }
}

class ScriptedHttps {
 public:
  using Handler = std::function<HttpsReply(const HttpsRequest&)>;

  ScriptedHttps(const std::string& cert, const std::string& key, Handler handler) : handler_(std::move(handler)) {
    // A client that gives up mid-handshake must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the server certificate");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttps() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  ScriptedHttps(const ScriptedHttps&) = delete;
  ScriptedHttps& operator=(const ScriptedHttps&) = delete;

  uint16_t port() const { return port_; }
  std::vector<HttpsRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(h);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) answer(ssl);
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos, want = 0;
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        auto cl = in.find("Content-Length: ");
        want = cl != std::string::npos && cl < head_end ? std::stoul(in.substr(cl + 16)) : 0;
      }
      if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
    }
    HttpsRequest req;
    auto sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
    req.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
    req.body = in.substr(head_end + 4, want);
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
      h = handler_;
    }
    HttpsReply r = h(req);
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    SSL_shutdown(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HttpsRequest> requests_;
  std::thread thread_;
};

}  // namespace velmor::test
