// Scripted UDP servers and peers for the UDP hole-punching tests: plain sockets bound to loopback
// addresses of the test's own (127.38.N.x, N drawn until every bind succeeds), each datagram taken
// with its source and the TTL it was sent with, and the two records of the servers built and read
// field by field.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base_packet.h"
#include "dravon/unique_fd.h"
#include "udp_nat_detect.h"
#include "udp_shunt_client.h"

namespace velmor::test {

struct Heard {
  std::string bytes;
  std::string ip;
  uint16_t port = 0;
  int ttl = -1;
};

class ScriptSocket {
 public:
  // False when the address is taken.
  bool bind(const std::string& ip, uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
    if (::bind(fd_.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) != 0) return false;
    socklen_t len = sizeof sin;
    ::getsockname(fd_.get(), reinterpret_cast<struct sockaddr*>(&sin), &len);
    ip_ = ip;
    port_ = ntohs(sin.sin_port);
    return true;
  }
  // Everything that arrived since the last call.
  std::vector<Heard> take() {
    std::vector<Heard> out;
    for (;;) {
      char buf[2048];
      char control[256];
      struct sockaddr_in from {};
      struct iovec iov = {buf, sizeof buf};
      struct msghdr msg {};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_.get(), &msg, 0);
      if (n < 0) break;
      Heard h;
      h.bytes.assign(buf, static_cast<size_t>(n));
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      h.ip = text;
      h.port = ntohs(from.sin_port);
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&h.ttl, CMSG_DATA(c), sizeof h.ttl);
      out.push_back(std::move(h));
    }
    return out;
  }
  void send_to(const std::string& ip, uint16_t port, const std::string& bytes) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
    ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin);
  }
  const std::string& ip() const { return ip_; }
  uint16_t port() const { return port_; }

 private:
  dravon::UniqueFd fd_;
  std::string ip_;
  uint16_t port_ = 0;
};

// The test's own loopback network: 127.38.N.host.
struct LoopbackNet {
  int n = 0;
  std::string at(int host) const { return "127.38." + std::to_string(n) + "." + std::to_string(host); }
};

// Draws networks until `bind_all` (which binds every fixed-port socket of a test) succeeds.
template <typename F>
bool pick_net(LoopbackNet& net, F bind_all) {
  std::mt19937 draw(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    net.n = static_cast<int>(draw() % 250) + 1;
    if (bind_all()) return true;
  }
  return false;
}

inline UDPDetectRecord detect_record(const std::string& bytes) {
  UDPDetectRecord r{};
  std::memcpy(r.data(), bytes.data(), std::min(bytes.size(), r.size()));
  return r;
}
inline std::string bytes_of(const UDPDetectRecord& r) { return std::string(r.begin(), r.end()); }
inline ShuntInfo shunt_record(const std::string& bytes) {
  ShuntInfo r{};
  std::memcpy(r.data(), bytes.data(), std::min(bytes.size(), r.size()));
  return r;
}
inline std::string bytes_of(const ShuntInfo& r) { return std::string(r.begin(), r.end()); }

// A shunt server's notification to one side: the other's id, addresses and types, and the
// receiver's public IP at 514.
inline ShuntInfo notify_record(const std::string& receiverIP, const std::string& otherId,
                               const std::string& addrs, int32_t count) {
  ShuntInfo r{};
  SetShuntField(r, shunt::kCommand, CLIENT_STATUS_SHUNT_NOTIFY);
  SetShuntText(r, shunt::kPeerId, shunt::kIdWidth, otherId);
  SetShuntText(r, shunt::kPublicIP, shunt::kPublicIPWidth, receiverIP);
  SetShuntField(r, shunt::kCount, count);
  SetShuntText(r, shunt::kAddrs, shunt::kAddrsWidth, addrs);
  return r;
}

}  // namespace velmor::test
