// apnsnotify's TLS client connection: a context with the app's client certificate and key loaded
// from memory, a TCP connection to the gateway, and the handshake that verifies the gateway's chain
// against a CA folder and its name against the host.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "dravon/unique_fd.h"

namespace apns {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrinfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

struct SslConnection {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  const SSL_METHOD* method = nullptr;
  sockaddr_in server_addr{};
  std::unique_ptr<addrinfo, AddrinfoFree> host_info;
  dravon::UniqueFd sock;
};

// How the connection is made, beyond the credentials.
struct SslOpenOptions {
  int tls_min_version = TLS1_2_VERSION;  // below TLS 1.2 the cipher security level drops to 0
  std::chrono::seconds timeout{30};      // connect, and each read and write of the handshake and frame
  // The key's pass phrase, handed to password_cb as the context's callback data.
  const std::string* pass_phrase = nullptr;
};

// The context's pass-phrase callback: copies the pass phrase that `userdata` points to (at most
// `size` bytes) into `buf` and returns its length. Called by OpenSSL only for an encrypted key.
int password_cb(char* buf, int size, int rwflag, void* userdata);

// Opens the connection: each failing step logs its line at level 6 and gives nothing. `cert_len` and
// `key_len` count the PEM texts' NULs.
std::unique_ptr<SslConnection> ssl_open_with_cert_buff(const char* host, int port, const char* cert, int cert_len,
                                                       const char* key, int key_len, const char* ca_dir,
                                                       const SslOpenOptions& options);

// Sends the close alert, closes the socket and frees the connection; null is ignored.
void ssl_close(std::unique_ptr<SslConnection> conn);

// The TLS version of a setting text ("1.0" ... "1.3"), or 0 when it names none.
int tlsVersionFromText(const std::string& text);

}  // namespace apns
