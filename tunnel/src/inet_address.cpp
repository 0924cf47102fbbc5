// IPv4 address records of the kit.
#include "inet_address.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <new>

namespace velmor {
namespace {

void set_text(InetAddress* a) { std::snprintf(a->text, sizeof a->text, "%s:%u", a->ip.c_str(), unsigned{a->port}); }

std::unique_ptr<InetAddress> from_sin(const struct sockaddr_in& sin, const void* whole, size_t whole_len) {
  try {
    auto a = std::make_unique<InetAddress>();
    std::memcpy(&a->addr, whole, whole_len);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sin.sin_addr, ip, sizeof ip);
    a->ip = ip;
    a->port = ntohs(sin.sin_port);
    set_text(a.get());
    return a;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<InetAddress> alloc_InetAddressByIPPort(const char* ip, uint16_t port) {
  try {
    auto a = std::make_unique<InetAddress>();
    a->ip = ip ? ip : "";
    a->port = port;
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = ::inet_addr(a->ip.c_str());
    std::memcpy(&a->addr, &sin, sizeof sin);
    set_text(a.get());
    return a;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<InetAddress> alloc_InetAddressBySockaddrIn(const struct sockaddr_in* sin) {
  return sin ? from_sin(*sin, sin, sizeof *sin) : nullptr;
}

std::unique_ptr<InetAddress> alloc_InetAddressBySockaddr(const struct sockaddr_storage* ss) {
  if (!ss) return nullptr;
  struct sockaddr_in sin;
  std::memcpy(&sin, ss, sizeof sin);
  return from_sin(sin, ss, sizeof *ss);
}

std::unique_ptr<InetAddress> clone_InetAddress(const InetAddress* a) {
  if (!a) return nullptr;
  try {
    return std::make_unique<InetAddress>(*a);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void free_InetAddress(std::unique_ptr<InetAddress>& a) { a.reset(); }

const char* getInetAddressIP(const InetAddress* a) { return a->ip.c_str(); }
uint16_t getInetAddressPort(const InetAddress* a) { return a->port; }
const struct sockaddr* AsSocketddress(const InetAddress* a) { return reinterpret_cast<const struct sockaddr*>(&a->addr); }
const char* printIPAddress(const InetAddress* a) { return a->text; }

}  // namespace velmor
