// Benchmark helper, run by hand through bench/tunnel_kcp_bench.sh: the ends that velmor-peer and
// go-kcp-peer do not play.
//   bench_tunnel_kcp rr LOCAL_IP:PORT PEER_IP:PORT COUNT SIZE
//       COUNT request-reply round trips of SIZE-byte frames over a KCPClient (against
//       velmor-peer kcp --echo); prints "rtt <median µs> <p99 µs>".
//   bench_tunnel_kcp tcp-sink PORT        one connection read to its end; prints "received N"
//   bench_tunnel_kcp tcp-send IP:PORT N   N bytes written in 16 KiB writes, then closed
//   bench_tunnel_kcp tcp-echo PORT        one connection echoed to its end
//   bench_tunnel_kcp tcp-rr IP:PORT COUNT SIZE   round trips over TCP (TCP_NODELAY)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kcp_client.h"
#include "uv_helpers.h"

using namespace velmor;
using Clock = std::chrono::steady_clock;

namespace {

void print_rtts(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  std::printf("rtt %.0f %.0f\n", us[us.size() / 2], us[us.size() * 99 / 100]);
}

bool split(const char* text, std::string* ip, uint16_t* port) {
  const char* colon = std::strrchr(text, ':');
  if (!colon) return false;
  ip->assign(text, colon);
  *port = static_cast<uint16_t>(std::atoi(colon + 1));
  return *port != 0;
}

struct RoundTrips {
  KCPClient* client = nullptr;
  CUDPClient* udp = nullptr;
  std::string payload;
  int left = 0;
  Clock::time_point sent;
  std::vector<double> us;

  void send() {
    sent = Clock::now();
    SendBasePacket(client, 0, static_cast<uint32_t>(payload.size()), payload.data());
  }
};

int run_rr(const char* local, const char* peer, int count, size_t size) {
  std::string lip, pip;
  uint16_t lport, pport;
  if (!split(local, &lip, &lport) || !split(peer, &pip, &pport) || count < 1) return 2;
  uv_loop_t loop;
  uv_loop_init(&loop);
  auto la = alloc_InetAddressByIPPort(lip.c_str(), lport);
  auto pa = alloc_InetAddressByIPPort(pip.c_str(), pport);
  RoundTrips rt;
  rt.udp = alloc_CUDPClient(&loop, la.get());
  rt.client = alloc_KCPClient(&loop, rt.udp, pa.get());
  rt.payload.assign(size, 'r');
  rt.left = count;
  setPacketHandler(rt.client, [](void* self, BaseReliableClient*, CBasePacket*) {
    auto* r = static_cast<RoundTrips*>(self);
    r->us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - r->sent).count());
    if (--r->left > 0) {
      r->send();
      return;
    }
    free_KCPClient(r->client);
    r->client = nullptr;
    free_CUDPClient(r->udp);
  }, &rt);
  setDisconnectCB(rt.client, [](void*, BaseReliableClient*) {
    std::fprintf(stderr, "disconnected\n");
    std::exit(1);
  }, nullptr);
  rt.send();
  uv_run_enhance(&loop, nullptr, nullptr);
  print_rtts(rt.us);
  return 0;
}

int tcp_listen_accept(uint16_t port) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (::bind(l, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) != 0 || ::listen(l, 1) != 0) std::exit(1);
  int c = ::accept(l, nullptr, nullptr);
  ::close(l);
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

int tcp_connect(const char* to) {
  std::string ip;
  uint16_t port;
  if (!split(to, &ip, &port)) std::exit(2);
  struct sockaddr_in sin {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    ::close(fd);
    usleep(20000);
  }
  std::exit(1);
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  static char buf[1 << 16];
  if (mode == "rr" && argc == 6) return run_rr(argv[2], argv[3], std::atoi(argv[4]), std::strtoul(argv[5], nullptr, 10));
  if (mode == "tcp-sink" && argc == 3) {
    int c = tcp_listen_accept(static_cast<uint16_t>(std::atoi(argv[2])));
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) total += static_cast<uint64_t>(n);
    std::printf("received %" PRIu64 "\n", total);
    return 0;
  }
  if (mode == "tcp-send" && argc == 4) {
    int fd = tcp_connect(argv[2]);
    uint64_t left = std::strtoull(argv[3], nullptr, 10);
    std::memset(buf, 's', sizeof buf);
    while (left > 0) {
      size_t n = std::min<uint64_t>(left, 16384);
      if (!write_all(fd, buf, n)) return 1;
      left -= n;
    }
    ::close(fd);
    return 0;
  }
  if (mode == "tcp-echo" && argc == 3) {
    int c = tcp_listen_accept(static_cast<uint16_t>(std::atoi(argv[2])));
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
      if (!write_all(c, buf, static_cast<size_t>(n))) return 1;
    return 0;
  }
  if (mode == "tcp-rr" && argc == 5) {
    int fd = tcp_connect(argv[2]);
    const int count = std::atoi(argv[3]);
    const size_t size = std::strtoul(argv[4], nullptr, 10);
    std::vector<char> request(size, 'r'), reply(size);
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
      auto start = Clock::now();
      if (!write_all(fd, request.data(), size) || !read_all(fd, reply.data(), size)) return 1;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    print_rtts(us);
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of bench/tunnel_kcp_bench.cpp\n");
  return 2;
}
