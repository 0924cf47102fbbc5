// apnsnotify's TLS connection. Every step either succeeds or logs its own line and gives up; the
// connect and every socket read and write are bounded by the time-out, so a dead gateway never holds
// the caller (the automation daemon waits for this process).
#include "ssl_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "apns_log.h"
#include "util_ex.h"

namespace apns {

namespace {

// Non-blocking connect bounded by `timeout`; the socket is blocking again afterwards.
bool connect_within(int fd, const sockaddr_in& addr, std::chrono::seconds timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const int ms = static_cast<int>(std::chrono::milliseconds(timeout).count());
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      rc = 0;
    } else {
      errno = rc == 0 ? ETIMEDOUT : err;
      rc = -1;
    }
  }
  if (rc < 0) return false;
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

void set_io_timeout(int fd, std::chrono::seconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void log_queued_error(int level) {
  const unsigned long e = ERR_get_error();
  if (e == 0 && level == 6) return;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  APNS_LOG(level, "ERR_get_error() return %lu, ERR_error_string(): %s\n", e, text);
}

// What the failed handshake's error kind says, each kind in its own form.
void report_handshake_error(SSL* ssl, int result) {
  const int kind = SSL_get_error(ssl, result);
  switch (kind) {
    case SSL_ERROR_NONE: APNS_LOG(3, "SSL_ERROR_NONE\n"); break;
    case SSL_ERROR_WANT_READ:
      APNS_LOG(3, "SSL_ERROR_WANT_READ\n");
      log_queued_error(3);
      break;
    case SSL_ERROR_SYSCALL:
      if (result == -1)
        std::perror("SSL_ERROR_SYSCALL");
      else
        APNS_LOG(6, "find EOF\n");
      break;
    case SSL_ERROR_ZERO_RETURN: APNS_LOG(6, "SSL_ERROR_ZERO_RETURN\n"); break;
    default:
      APNS_LOG(6, "SSL read problem, SSL_get_error(): %d\n", kind);
      log_queued_error(6);
  }
}

// The gateway's certificate must name `host`: a DNS name (also sent as SNI) or an IPv4 address.
bool expect_peer_name(SSL* ssl, const char* host) {
  in_addr ip{};
  if (::inet_pton(AF_INET, host, &ip) == 1) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

}  // namespace

int password_cb(char* buf, int size, int /*rwflag*/, void* userdata) {
  APNS_LOG(3, "password_cb has been called\n");
  const auto* pass = static_cast<const std::string*>(userdata);
  if (!buf || size <= 0 || !pass) return 0;
  const int n = static_cast<int>(std::min<size_t>(pass->size(), static_cast<size_t>(size)));
  std::memcpy(buf, pass->data(), static_cast<size_t>(n));
  return n;
}

int tlsVersionFromText(const std::string& text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  if (text == "1.3") return TLS1_3_VERSION;
  return 0;
}

std::unique_ptr<SslConnection> ssl_open_with_cert_buff(const char* host, int port, const char* cert, int cert_len,
                                                       const char* key, int key_len, const char* ca_dir,
                                                       const SslOpenOptions& options) {
  std::unique_ptr<SslConnection> conn(new (std::nothrow) SslConnection);
  if (!conn) {
    APNS_LOG(6, "Could not allocate memory for SSL Connection");
    return nullptr;
  }

  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  conn->method = TLS_client_method();
  conn->ctx.reset(SSL_CTX_new(conn->method));
  if (!conn->ctx || SSL_CTX_set_min_proto_version(conn->ctx.get(), options.tls_min_version) != 1) {
    APNS_LOG(6, "Could not get SSL Context\n");
    return nullptr;
  }
  SSL_CTX* ctx = conn->ctx.get();
  // OpenSSL refuses TLS 1.0 and 1.1 at the default security level.
  if (options.tls_min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);

  SSL_CTX_set_default_passwd_cb(ctx, password_cb);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<std::string*>(options.pass_phrase));

  if (SSL_CTX_load_verify_locations(ctx, nullptr, ca_dir) <= 0) {
    APNS_LOG(6, "Failed to set CA location...\n");
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  if (chainXssl_ctx_cert_readbuf(ctx, cert, cert_len) != 0) {
    APNS_LOG(6, "Cannot use Certificate File\n");
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  const int key_result = chainXssl_ctx_key_readbuf(ctx, key, key_len);
  // The pass phrase is needed only while the key is read.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  if (key_result != 0) {
    APNS_LOG(6, "Cannot use Private Key\n");
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    APNS_LOG(6, "Private key does not match the certificate public key\n");
    return nullptr;
  }

  conn->sock.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!conn->sock) {
    APNS_LOG(6, "Could not get Socket\n");
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    APNS_LOG(6, "Could not resolve hostname %s\n", host);
    return nullptr;
  }
  conn->host_info.reset(found);
  conn->server_addr = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  conn->server_addr.sin_port = htons(static_cast<uint16_t>(port));
  if (!connect_within(conn->sock.get(), conn->server_addr, options.timeout)) {
    APNS_LOG(6, "Could not connect\n");
    return nullptr;
  }
  set_io_timeout(conn->sock.get(), options.timeout);

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  conn->ssl.reset(SSL_new(ctx));
  SSL* ssl = conn->ssl.get();
  if (!ssl || SSL_set_fd(ssl, conn->sock.get()) != 1 || !expect_peer_name(ssl, host)) {
    APNS_LOG(6, "Could not get SSL Socket\n");
    return nullptr;
  }
  const int result = SSL_connect(ssl);
  if (result > 0) return conn;
  APNS_LOG(6, "Could not connect to SSL Server, err: %d\n", result);
  report_handshake_error(ssl, result);
  ssl_close(std::move(conn));
  return nullptr;
}

void ssl_close(std::unique_ptr<SslConnection> conn) {
  if (!conn) return;
  if (conn->ssl && SSL_shutdown(conn->ssl.get()) == -1) {
    APNS_LOG(6, "Could not shutdown SSL\n");
    return;
  }
  if (!conn->sock.close()) {
    APNS_LOG(6, "Could not close socket\n");
    return;
  }
}

}  // namespace apns
