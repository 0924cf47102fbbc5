// Address, port, text and file helpers of the tunnel kit.
#include "kit_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravon/fileio.h"
#include "dravon/unique_fd.h"
#include "inet_address.h"
#include "write_log.h"

namespace velmor {

std::vector<std::string> GetLocalIPList() {
  std::vector<std::string> out;
  dravon::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return out;
  struct ifreq reqs[10];
  struct ifconf conf {};
  conf.ifc_len = sizeof reqs;
  conf.ifc_req = reqs;
  if (::ioctl(fd.get(), SIOCGIFCONF, &conf) < 0) return out;
  size_t n = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
  for (size_t i = 0; i < n && i < 10; ++i) {
    if (reqs[i].ifr_addr.sa_family != AF_INET) continue;
    struct sockaddr_in sin;
    std::memcpy(&sin, &reqs[i].ifr_addr, sizeof sin);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> FilterIPList(const std::vector<std::string>& list, unsigned flags) {
  std::vector<std::string> out;
  for (const auto& ip : list) {
    unsigned a = 0, b = 0;
    if (std::sscanf(ip.c_str(), "%u.%u", &a, &b) != 2 || a == 127) continue;
    bool priv = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
                (a == 100 && b >= 64 && b <= 127);
    if ((priv && (flags & 1)) || (!priv && (flags & 2))) out.push_back(ip);
  }
  return out;
}

std::vector<std::string> GetFilterLocalIPList(unsigned flags) {
  auto out = FilterIPList(GetLocalIPList(), flags);
  for (const auto& ip : out) WriteLog(4, "GetFilterLocalIPList IP:%s", ip.c_str());
  return out;
}

uint16_t GetRandomPort(uint16_t low, uint16_t high) {
  static std::once_flag seeded;
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  if (high <= low) return low;
  uint32_t r = 0;
  dravon::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd && ::read(fd.get(), &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = 0;
  return static_cast<uint16_t>(low + r % static_cast<uint16_t>(high - low));
}

std::string GetIPByHostName(const std::string& name) {
  if (name.empty()) return "";
  if (name[0] >= '0' && name[0] <= '9') return name;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return "";
  std::unique_ptr<struct addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
  struct sockaddr_in sin;
  std::memcpy(&sin, res->ai_addr, sizeof sin);
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) ? text : "";
}

std::unique_ptr<InetAddress> GetRandomLocalAddress() {
  auto list = GetFilterLocalIPList(1);
  if (list.empty()) return nullptr;
  return alloc_InetAddressByIPPort(list.front().c_str(), GetRandomPort(8192, 65535));
}

uint64_t StrToINT64(const char* text) { return text ? std::strtoull(text, nullptr, 10) : 0; }

uint32_t StringToInt(const char* text) { return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0; }

std::vector<std::string> StringToken(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string IntToString(int32_t n) { return std::to_string(n); }

std::string Int64ToString(int64_t n) { return std::to_string(static_cast<long long>(n)); }

int fileExists(const std::string& path) {
  dravon::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd ? 1 : 0;
}

std::string readFile(const std::string& path) {
  dravon::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool writeFile(const std::string& path, const std::string& text) {
  return dravon::write_file_atomic(path, std::string_view(text.c_str()), 0600);
}

uint32_t strTohash(const char* text) {
  uint32_t hash = 5381;
  for (const char* p = text; p && *p; ++p) hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return hash;
}

}  // namespace velmor
