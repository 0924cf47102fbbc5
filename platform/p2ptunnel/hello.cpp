// The stand-in's session hello and the client side of a session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "p2ptunnel_standin.h"

namespace p2ptunnel {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool send_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encodeHello(const Hello& h) {
  std::vector<uint8_t> out{'P', '2', 'P', 'H', h.mode, h.natType};
  put32(out, h.version);
  out.push_back(h.hasAuth ? 1 : 0);
  put32(out, static_cast<uint32_t>(h.authLength));
  if (h.hasAuth && h.authLength > 0) out.insert(out.end(), h.authData.begin(), h.authData.end());
  return out;
}

std::optional<Hello> decodeHelloHeader(const uint8_t* p) {
  if (std::memcmp(p, "P2PH", 4) != 0 || p[10] > 1) return std::nullopt;
  Hello h;
  h.mode = p[4];
  h.natType = p[5];
  h.version = get32(p + 6);
  h.hasAuth = p[10] == 1;
  h.authLength = static_cast<int32_t>(get32(p + 11));
  if (h.hasAuth && h.authLength > kMaxAuthData) return std::nullopt;
  return h;
}

Hello credentialsHello(const std::string& user, const std::string& password, std::optional<int32_t> authLength) {
  std::string block(2 * kAuthField, '\0');
  user.copy(block.data(), std::min(user.size(), kAuthField));
  password.copy(block.data() + kAuthField, std::min(password.size(), kAuthField));
  Hello h;
  h.authLength = authLength.value_or(static_cast<int32_t>(block.size()));
  if (h.authLength > 0) {
    block.resize(static_cast<size_t>(h.authLength), '\0');
    h.authData = block;
  }
  return h;
}

ClientSession connectSession(int port, const Hello& hello, std::chrono::milliseconds timeout) {
  ClientSession s;
  s.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!s.fd || ::connect(s.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return s;
  const std::vector<uint8_t> bytes = encodeHello(hello);
  if (!send_all(s.fd.get(), bytes.data(), bytes.size())) return s;
  uint8_t answer[4];
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got < sizeof answer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{s.fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return s;
    const ssize_t n = ::recv(s.fd.get(), answer + got, sizeof answer - got, 0);
    if (n <= 0) return s;
    got += static_cast<size_t>(n);
  }
  s.result = static_cast<int32_t>(get32(answer));
  return s;
}

}  // namespace p2ptunnel
