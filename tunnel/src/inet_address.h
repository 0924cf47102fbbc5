// The kit's IPv4 address record: dotted text, port, the socket address that socket calls take and
// the "ip:port" text of log lines.
#pragma once

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace velmor {

struct InetAddress {
  std::string ip;
  uint16_t port = 0;
  struct sockaddr_storage addr {};
  char text[128] = {};
};

// A text that is not a dotted quad keeps its text but carries 255.255.255.255.
std::unique_ptr<InetAddress> alloc_InetAddressByIPPort(const char* ip, uint16_t port);
std::unique_ptr<InetAddress> alloc_InetAddressBySockaddrIn(const struct sockaddr_in* sin);
std::unique_ptr<InetAddress> alloc_InetAddressBySockaddr(const struct sockaddr_storage* ss);
std::unique_ptr<InetAddress> clone_InetAddress(const InetAddress* a);
void free_InetAddress(std::unique_ptr<InetAddress>& a);

const char* getInetAddressIP(const InetAddress* a);
uint16_t getInetAddressPort(const InetAddress* a);
const struct sockaddr* AsSocketddress(const InetAddress* a);
const char* printIPAddress(const InetAddress* a);
inline int getInetAddressLength(const InetAddress*) { return static_cast<int>(sizeof(struct sockaddr_in)); }

}  // namespace velmor
