// WS-Discovery over UDP multicast (wsdiscovery.h). The handle owns the socket, a netlink socket that
// reports new interface addresses, a wake-up pipe and the receive thread; callbacks run on that
// thread, one message at a time, so a callback must not call wsdiscovery_stop or _close.
#include "util_ex/wsdiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

enum CbIndex { kProbeMatches, kProbe, kHello, kOthers, kLinked, kCbCount };

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string NewUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) memset(b, 0, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char s[40];
  snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

std::string ProbeMessage() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
         " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
         "<s:Header><a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
         "</a:Action><a:MessageID>urn:uuid:" +
         NewUuid() +
         "</a:MessageID><a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
         "</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery"
         "</a:To></s:Header><s:Body><d:Probe/></s:Body></s:Envelope>";
}

}  // namespace

struct wsdiscovery {
  Fd sock, netlink;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<wsd_callback> cbs[kCbCount] = {};
  // Interfaces whose group membership is held (by index); the receive thread and senders meet here.
  std::mutex ifacesLock;
  std::set<int> ifaces;
  std::vector<std::string> allowed;  // empty: every interface

  bool Allowed(const char* name) const {
    if (allowed.empty()) return true;
    for (const auto& a : allowed)
      if (a == name) return true;
    return false;
  }

  ~wsdiscovery() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Joins the group on every IPv4 interface that is up and can multicast, not yet joined.
  void JoinAll() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    std::lock_guard<std::mutex> g(ifacesLock);
    for (struct ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST) || !Allowed(i->ifa_name)) continue;
      const int index = static_cast<int>(if_nametoindex(i->ifa_name));
      if (index == 0 || ifaces.count(index)) continue;
      struct ip_mreqn m {};
      inet_pton(AF_INET, kWsdGroup, &m.imr_multiaddr);
      m.imr_ifindex = index;
      if (setsockopt(sock.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 || errno == EADDRINUSE) {
        ifaces.insert(index);
      }
    }
    freeifaddrs(list);
  }

  void Dispatch(const char* data, size_t n, const struct sockaddr_in& from) {
    SoapPtr body(soap_parse_body(data, n));
    if (!body) return;
    const char* kind = soap_element_name(soap_element_first_child(body.get()));
    int index = kOthers;
    if (strcmp(kind, "ProbeMatches") == 0)
      index = kProbeMatches;
    else if (strcmp(kind, "Probe") == 0)
      index = kProbe;
    else if (strcmp(kind, "Hello") == 0)
      index = kHello;
    wsd_callback cb = cbs[index].load();
    if (!cb) return;
    wsd_context ctx;
    ctx.handle = this;
    ctx.addr = from.sin_addr.s_addr;
    ctx.port = from.sin_port;
    ctx.body = body.get();
    cb(&ctx);
  }

  // Netlink: a new IPv4 address may be a new interface to join, and a reason to probe.
  void OnNetlink() {
    char buf[8192];
    ssize_t n = recv(netlink.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    int linked = 0;
    bool any = false;
    for (auto* h = reinterpret_cast<struct nlmsghdr*>(buf); NLMSG_OK(h, n);
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == RTM_NEWADDR) linked = 1, any = true;
      if (h->nlmsg_type == RTM_DELADDR) any = true;
    }
    if (!any) return;
    if (linked) JoinAll();
    if (wsd_callback cb = cbs[kLinked].load()) {
      wsd_context ctx;
      ctx.handle = this;
      ctx.linked = linked;
      cb(&ctx);
    }
  }

  void Run() {
    std::vector<char> buf(kWsdMaxDatagram + 1);
    while (running) {
      struct pollfd p[3] = {{wake[0], POLLIN, 0}, {sock.fd, POLLIN, 0}, {netlink.fd, POLLIN, 0}};
      const int r = poll(p, netlink.fd >= 0 ? 3 : 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[0].revents & POLLIN)) break;
      if (p[1].revents & POLLIN) {
        struct sockaddr_in from {};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(sock.fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &len);
        // MSG_TRUNC gives the datagram's whole length: a longer one than the cap is dropped whole.
        if (n > 0 && static_cast<size_t>(n) <= kWsdMaxDatagram) Dispatch(buf.data(), static_cast<size_t>(n), from);
      }
      if (netlink.fd >= 0 && (p[2].revents & POLLIN)) OnNetlink();
    }
  }
};

namespace {

int Register(wsdiscovery* h, CbIndex index, wsd_callback cb) {
  if (!h) return -1;
  h->cbs[index] = cb;
  return 0;
}

}  // namespace

wsdiscovery* wsdiscovery_init(const std::vector<std::string>& interfaces) {
  auto h = std::make_unique<wsdiscovery>();
  if (!(interfaces.size() == 1 && interfaces[0] == "*")) h->allowed = interfaces;
  h->sock.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (h->sock.fd < 0 || pipe2(h->wake, O_CLOEXEC) != 0) return nullptr;
  const int on = 1;
  const unsigned char ttl = 1, loop = 1;
  setsockopt(h->sock.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(h->sock.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(h->sock.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(kWsdPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(h->sock.fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) return nullptr;
  h->netlink.fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (h->netlink.fd >= 0) {
    struct sockaddr_nl nl {};
    nl.nl_family = AF_NETLINK;
    nl.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(h->netlink.fd, reinterpret_cast<struct sockaddr*>(&nl), sizeof nl) != 0) {
      ::close(h->netlink.fd);
      h->netlink.fd = -1;
    }
  }
  h->JoinAll();
  h->running = true;
  wsdiscovery* raw = h.get();
  h->thread = std::thread([raw] { raw->Run(); });
  return h.release();
}

int wsdiscovery_probematches_register(wsdiscovery* h, wsd_callback cb) { return Register(h, kProbeMatches, cb); }
int wsdiscovery_probe_register(wsdiscovery* h, wsd_callback cb) { return Register(h, kProbe, cb); }
int wsdiscovery_hello_register(wsdiscovery* h, wsd_callback cb) { return Register(h, kHello, cb); }
int wsdiscovery_others_register(wsdiscovery* h, wsd_callback cb) { return Register(h, kOthers, cb); }
int wsdiscovery_linked_register(wsdiscovery* h, wsd_callback cb) { return Register(h, kLinked, cb); }

int wsdiscovery_sender(wsdiscovery* h, int kind) {
  if (!h || kind != WSD_SEND_PROBE) return -1;
  h->JoinAll();
  const std::string msg = ProbeMessage();
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(kWsdPort);
  inet_pton(AF_INET, kWsdGroup, &to.sin_addr);
  int sent = 0;
  std::lock_guard<std::mutex> g(h->ifacesLock);
  for (int index : h->ifaces) {
    struct ip_mreqn m {};
    m.imr_ifindex = index;
    if (setsockopt(h->sock.fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) continue;
    if (sendto(h->sock.fd, msg.data(), msg.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(msg.size()))
      ++sent;
  }
  return sent > 0 ? 0 : -1;
}

void wsdiscovery_stop(wsdiscovery* h) {
  if (!h || !h->thread.joinable()) return;
  h->running = false;
  const char b = 1;
  // The pipe is empty and ours: the one byte always fits.
  (void)!write(h->wake[1], &b, 1);
  h->thread.join();
}

void wsdiscovery_close(wsdiscovery* h) {
  if (!h) return;
  wsdiscovery_stop(h);
  delete h;
}

int chainX_linked_check(const wsd_context* context) {
  if (!context) return -1;
  return context->linked ? 0 : 1;
}
