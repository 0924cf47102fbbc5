// A bridge between our reduced-TCP segments over UDP and the kernel's TCP, inside a network
// namespace: a TUN device (its address 10.77.0.1, the kernel's side) and a UDP socket on the
// namespace's 127.0.0.1. A segment of ours from UDP gets the two ports (ours 5000, the kernel's
// 6000) and an IPv4 header from 10.77.0.2 and goes into the TUN device; a TCP segment the kernel
// sends to 10.77.0.2 loses them and goes back as UDP. The TCP checksum is adjusted incrementally
// (RFC 1624) for the added or removed words and the changed header length, never recomputed: a
// wrong checksum of ours reaches the kernel wrong. Runs on a thread of its own that has entered the
// namespace; the namespace is the test's.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravon/unique_fd.h"

namespace velmor::test {

constexpr uint32_t kBridgeKernelIp = 0x0A4D0001;  // 10.77.0.1
constexpr uint32_t kBridgeOurIp = 0x0A4D0002;     // 10.77.0.2
constexpr uint16_t kBridgeOurPort = 5000;
constexpr uint16_t kBridgeKernelPort = 6000;

// One's complement sum helpers (RFC 1071, RFC 1624).
inline uint32_t csum_add(uint32_t sum, uint16_t word) { return sum + word; }
inline uint16_t csum_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}
// HC' = ~(~HC + sum of ~removed + sum of added) (RFC 1624, equation 3).
inline uint16_t csum_adjust(uint16_t hc, const std::vector<uint16_t>& removed, const std::vector<uint16_t>& added) {
  uint32_t sum = static_cast<uint16_t>(~hc);
  for (uint16_t w : removed) sum = csum_add(sum, static_cast<uint16_t>(~w));
  for (uint16_t w : added) sum = csum_add(sum, w);
  return static_cast<uint16_t>(~csum_fold(sum));
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Our segment (16-byte header, header length counted from 4 words) to a kernel TCP segment in an
// IPv4 packet; empty when it is too short to be a segment.
inline std::vector<uint8_t> bridge_to_kernel(const uint8_t* seg, size_t len) {
  if (len < 16 || len > 65535 - 24) return {};
  std::vector<uint8_t> pkt(20 + 4 + len);
  uint8_t* ip = pkt.data();
  uint8_t* tcp = ip + 20;
  put16(tcp, kBridgeOurPort);
  put16(tcp + 2, kBridgeKernelPort);
  std::memcpy(tcp + 4, seg, len);
  const uint16_t old_off = be16(seg + 8);
  const uint16_t new_off = static_cast<uint16_t>(old_off + 0x1000);
  put16(tcp + 12, new_off);
  const uint16_t chk = be16(seg + 12);
  put16(tcp + 16, csum_adjust(chk, {static_cast<uint16_t>(len), old_off},
                              {uint16_t(kBridgeOurIp >> 16), uint16_t(kBridgeOurIp), uint16_t(kBridgeKernelIp >> 16),
                               uint16_t(kBridgeKernelIp), kBridgeOurPort, kBridgeKernelPort, static_cast<uint16_t>(len + 4),
                               new_off}));
  ip[0] = 0x45;
  put16(ip + 2, static_cast<uint16_t>(pkt.size()));
  put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = 6;
  put16(ip + 12, uint16_t(kBridgeOurIp >> 16));
  put16(ip + 14, uint16_t(kBridgeOurIp));
  put16(ip + 16, uint16_t(kBridgeKernelIp >> 16));
  put16(ip + 18, uint16_t(kBridgeKernelIp));
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum = csum_add(sum, be16(ip + i));
  put16(ip + 10, static_cast<uint16_t>(~csum_fold(sum)));
  return pkt;
}

// A kernel IPv4 packet carrying TCP to our address to our segment; empty for anything else.
inline std::vector<uint8_t> bridge_from_kernel(const uint8_t* pkt, size_t len) {
  if (len < 20 || (pkt[0] >> 4) != 4 || pkt[9] != 6) return {};
  const size_t ihl = (pkt[0] & 0x0F) * 4u;
  const size_t total = be16(pkt + 2);
  if (ihl < 20 || total > len || total < ihl + 20) return {};
  const uint8_t* tcp = pkt + ihl;
  const size_t tcp_len = total - ihl;
  const uint16_t old_off = be16(tcp + 12);
  if ((old_off >> 12) < 5) return {};
  const uint16_t new_off = static_cast<uint16_t>(old_off - 0x1000);
  std::vector<uint8_t> seg(tcp + 4, tcp + tcp_len);
  put16(seg.data() + 8, new_off);
  put16(seg.data() + 12, csum_adjust(be16(tcp + 16),
                                     {be16(pkt + 12), be16(pkt + 14), be16(pkt + 16), be16(pkt + 18), be16(tcp),
                                      be16(tcp + 2), static_cast<uint16_t>(tcp_len), old_off},
                                     {static_cast<uint16_t>(tcp_len - 4), new_off}));
  return seg;
}

// Runs `fn` on a new thread that has entered the namespace named `ns` (a socket or device opened
// there stays there); false when the namespace cannot be entered.
inline bool in_netns(const std::string& ns, std::thread* thread, std::function<void()> fn) {
  dravon::UniqueFd nsfd(::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
  if (nsfd.get() < 0) return false;
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;  // 1 ok, -1 failed
  *thread = std::thread([&, fn = std::move(fn), fd = nsfd.get()] {
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    {
      std::lock_guard<std::mutex> lock(m);
      entered = ok ? 1 : -1;
    }
    cv.notify_one();
    if (ok) fn();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return entered != 0; });
  return entered == 1;
}

class TunBridge {
 public:
  // The TUN device `dev` and the UDP socket on 127.0.0.1:`udp_port` in namespace `ns`, forwarding to
  // our side on 127.0.0.1:`our_port`. ok() tells whether both were made.
  TunBridge(const std::string& ns, const std::string& dev, uint16_t udp_port, uint16_t our_port) : our_port_(our_port) {
    std::promise<bool> opened;
    auto result = opened.get_future();
    if (!in_netns(ns, &thread_, [&, dev, udp_port] {
          tun_ = dravon::UniqueFd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
          struct ifreq ifr {};
          ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
          std::strncpy(ifr.ifr_name, dev.c_str(), IFNAMSIZ - 1);
          udp_ = dravon::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
          struct sockaddr_in sin = loopback(udp_port);
          const bool ok = tun_.get() >= 0 && ::ioctl(tun_.get(), TUNSETIFF, &ifr) == 0 && udp_.get() >= 0 &&
                          ::bind(udp_.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) == 0;
          opened.set_value(ok);
          if (ok) run();
        })) {
      return;
    }
    ok_ = result.get();
  }
  ~TunBridge() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  TunBridge(const TunBridge&) = delete;
  TunBridge& operator=(const TunBridge&) = delete;

  bool ok() const { return ok_; }
  uint64_t to_kernel() const { return to_kernel_; }
  uint64_t from_kernel() const { return from_kernel_; }

 private:
  static struct sockaddr_in loopback(uint16_t port) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
  }
  void run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      struct pollfd fds[2] = {{tun_.get(), POLLIN, 0}, {udp_.get(), POLLIN, 0}};
      ::poll(fds, 2, 5);
      for (ssize_t n; (n = ::read(tun_.get(), buf.data(), buf.size())) > 0;) {
        const auto seg = bridge_from_kernel(buf.data(), static_cast<size_t>(n));
        if (seg.empty()) continue;
        struct sockaddr_in to = loopback(our_port_);
        ::sendto(udp_.get(), seg.data(), seg.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
        ++from_kernel_;
      }
      for (ssize_t n; (n = ::recv(udp_.get(), buf.data(), buf.size(), 0)) >= 0;) {
        const auto pkt = bridge_to_kernel(buf.data(), static_cast<size_t>(n));
        if (pkt.empty()) continue;
        if (::write(tun_.get(), pkt.data(), pkt.size()) > 0) ++to_kernel_;
      }
    }
  }

  const uint16_t our_port_;
  dravon::UniqueFd tun_, udp_;
  std::thread thread_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> to_kernel_{0}, from_kernel_{0};
};

}  // namespace velmor::test
