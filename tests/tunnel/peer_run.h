// Small helpers of the tests that run velmor-peer processes: their output files, their exit status
// and free ports on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dravon/unique_fd.h"

namespace velmor::test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exited_zero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Binds `fd` to a port the system picks on 127.0.0.1; the port.
inline uint16_t bind_loopback(int fd) {
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}

// A port of `type` (SOCK_DGRAM, SOCK_STREAM) nobody uses on 127.0.0.1 right now.
inline uint16_t free_port(int type) {
  dravon::UniqueFd fd(::socket(AF_INET, type, 0));
  return bind_loopback(fd.get());
}
inline uint16_t free_udp_port() { return free_port(SOCK_DGRAM); }

}  // namespace velmor::test
