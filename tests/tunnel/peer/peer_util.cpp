// Option parsing and printing shared by velmor-peer's modes.
#include "peer_util.h"

#include <arpa/inet.h>
#include <cstdlib>

#include "../hex.h"

std::unique_ptr<velmor::InetAddress> parse_ip_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return nullptr;
  const std::string ip = text.substr(0, colon), port = text.substr(colon + 1);
  struct in_addr a;
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return nullptr;
  const long n = std::strtol(port.c_str(), nullptr, 10);
  if (n < 1 || n > 65535) return nullptr;
  return velmor::alloc_InetAddressByIPPort(ip.c_str(), static_cast<uint16_t>(n));
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *bytes = unhex(text);
  return true;
}
