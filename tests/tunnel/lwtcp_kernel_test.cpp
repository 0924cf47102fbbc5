// velmor-peer lwtcp against the kernel's TCP, through the TUN bridge (tun_bridge.h) in a network
// namespace the test makes: our client connects to a kernel listener, and a kernel client connects
// to our listener; 1 MB each way arrives identical, and the namespace counts no TCP checksum error.
// The kernel's end is a plain socket opened in the namespace, speaking the kit's frames. Needs root.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "base_packet.h"
#include "netns_sweep.h"
#include "peer_run.h"
#include "process.h"
#include "temp_dir.h"
#include "tun_bridge.h"

namespace velmor {
namespace {

using dravon::test::eventually;
using dravon::test::Process;
using namespace std::chrono_literals;
using test::exited_zero;
using test::slurp;

constexpr uint16_t kBridgeUdp = 7000, kOurUdp = 7001;

// A namespace of the test's own, removed with the object; those of dead test processes are swept
// first.
struct Netns {
  Netns() {
    static int made = 0;
    dravon::test::sweep_stale_netns("vkt-tun-");
    name = "vkt-tun-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    ok = dravon::test::run({"ip", "netns", "add", name}).exit_code == 0 &&
         dravon::test::run({"ip", "-n", name, "link", "set", "lo", "up"}).exit_code == 0;
  }
  ~Netns() { dravon::test::run({"ip", "netns", "del", name}); }
  std::vector<std::string> in(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name});
    return argv;
  }
  // A counter of the namespace's Tcp line in /proc/net/snmp; -1 when absent.
  long long tcp_counter(const std::string& field) const {
    const auto r = dravon::test::run(in({"cat", "/proc/net/snmp"}));
    std::istringstream lines(r.out);
    std::string names, values;
    while (std::getline(lines, names)) {
      if (names.rfind("Tcp:", 0) != 0 || !std::getline(lines, values)) continue;
      std::istringstream n(names), v(values);
      std::string key, value;
      while (n >> key && v >> value)
        if (key == field) return std::stoll(value);
    }
    return -1;
  }
  std::string name;
  bool ok = false;
};

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 60000) <= 0) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The kernel's end on a connected socket: sends `data` as command-0 frames of 16 KiB and an empty
// command-1 frame (from a second thread), takes frames up to the peer's command-1 frame, then closes.
struct KernelEnd {
  std::string received;
  bool complete = false;

  void serve(int fd, const std::string& data) {
    std::thread sender([&] {
      for (size_t off = 0; off < data.size(); off += 16384) {
        const size_t n = std::min<size_t>(16384, data.size() - off);
        auto p = alloc_CBasePacket(0, static_cast<uint32_t>(n), data.data() + off);
        if (!write_all(fd, getPktRawPacketPtr(p.get()), getPktRawPacketLength(p.get()))) return;
      }
      auto end = alloc_CBasePacket(1, 0, nullptr);
      write_all(fd, getPktRawPacketPtr(end.get()), getPktRawPacketLength(end.get()));
    });
    for (;;) {
      uint8_t header[kPacketHeaderSize];
      if (!read_all(fd, header, sizeof header)) break;
      uint32_t command, length;
      getHeaderInfo(header, sizeof header, &command, &length);
      std::vector<uint8_t> payload(length);
      if (length > (1u << 20) || !read_all(fd, payload.data(), length)) break;
      auto p = alloc_CBasePacket(command, length, payload.data());
      if (command == 1) {
        complete = true;
        break;
      }
      received.append(reinterpret_cast<const char*>(GetPktData(p.get())), length);
    }
    sender.join();
    ::close(fd);
  }
};

sockaddr_in address(uint32_t ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(ip);
  return sin;
}

// One's complement sum of 16-bit words over `bytes` (odd end padded), starting from `sum`.
uint16_t ones_sum(const std::vector<uint8_t>& bytes, size_t from, uint32_t sum) {
  for (size_t i = from; i < bytes.size(); i += 2) sum += (bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
  return test::csum_fold(sum);
}

TEST(LwtcpTunBridge, ChecksumsStayRightOrWrongBothWays) {
  for (size_t data_len : {0, 1, 7, 536}) {
    SCOPED_TRACE(data_len);
    // Our segment: 16-byte header with 8 option bytes (header length 6 words counted from 4), data.
    std::vector<uint8_t> seg = {0, 0, 0x19, 0x6d, 0, 0, 3, 0xe8, 0x60, 0x12, 0x0b, 0xc7, 0, 0, 0, 0,
                                2, 4, 2, 0x18, 1, 3, 3, 6};
    for (size_t i = 0; i < data_len; ++i) seg.push_back(static_cast<uint8_t>(i * 7));
    test::put16(seg.data() + 12, static_cast<uint16_t>(~ones_sum(seg, 0, 6 + static_cast<uint32_t>(seg.size()))));
    for (bool corrupt : {false, true}) {
      auto ours = seg;
      if (corrupt) ours[13] ^= 0x01;
      const auto pkt = test::bridge_to_kernel(ours.data(), ours.size());
      const size_t tcp_len = pkt.size() - 20;
      const uint32_t pseudo = 0x0A4D + 0x0002 + 0x0A4D + 0x0001 + 6 + static_cast<uint32_t>(tcp_len);
      EXPECT_EQ(ones_sum(pkt, 20, pseudo) == 0xFFFF, !corrupt);
      EXPECT_EQ(ones_sum(std::vector<uint8_t>(pkt.begin(), pkt.begin() + 20), 0, 0), 0xFFFF) << "IPv4 header";
      EXPECT_EQ(pkt[20 + 12] >> 4, 7) << "data offset counts the ports";
      // And back: the kernel's packet (addresses swapped) comes out as our segment again.
      auto back_pkt = pkt;
      std::swap_ranges(back_pkt.begin() + 12, back_pkt.begin() + 16, back_pkt.begin() + 16);
      const auto back = test::bridge_from_kernel(back_pkt.data(), back_pkt.size());
      EXPECT_EQ(back == ours, true);
      EXPECT_EQ(ones_sum(back, 0, 6 + static_cast<uint32_t>(back.size())) == 0xFFFF, !corrupt);
    }
  }
}

// Which end listens: the kernel's (our client connects) or ours (the kernel's client connects).
struct Roles {
  const char* name;
  bool kernelListens;
};

void PrintTo(const Roles& r, std::ostream* os) {
  *os << r.name << " (" << (r.kernelListens ? "the kernel listens, ours connects" : "ours listens, the kernel connects")
      << ")";
}

class LwtcpKernel : public testing::TestWithParam<Roles> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok) << "cannot make a namespace (the tests run as root)";
    bridge_ = std::make_unique<test::TunBridge>(ns_.name, "vktun0", kBridgeUdp, kOurUdp);
    ASSERT_TRUE(bridge_->ok());
    ASSERT_EQ(dravon::test::run(ns_.in({"ip", "addr", "add", "10.77.0.1/24", "dev", "vktun0"})).exit_code, 0);
    ASSERT_EQ(dravon::test::run(ns_.in({"ip", "link", "set", "vktun0", "up"})).exit_code, 0);
    std::mt19937 rng(GetParam().kernelListens ? 11 : 12);
    for (std::string* d : {&ours_, &theirs_}) {
      d->resize(1 << 20);
      for (auto& c : *d) c = static_cast<char>(rng());
    }
    std::ofstream(file_, std::ios::binary) << ours_;
  }
  void TearDown() override {
    if (kernel_.joinable()) kernel_.join();
    bridge_.reset();
  }

  Netns ns_;
  std::unique_ptr<test::TunBridge> bridge_;
  dravon::test::TempDir dir_{"lwtcp-kernel"};
  const std::string file_ = dir_ / "ours.bin";
  std::string ours_, theirs_;
  std::thread kernel_;
  KernelEnd end_;
};

TEST_P(LwtcpKernel, MegabyteEachWayWithoutChecksumErrors) {
  const bool kernel_listens = GetParam().kernelListens;
  const long long csum_errors = ns_.tcp_counter("InCsumErrors");
  const long long in_segs = ns_.tcp_counter("InSegs");
  ASSERT_GE(csum_errors, 0);
  std::atomic<bool> listening{false};
  std::atomic<int> kernel_error{0};
  const std::string out = dir_ / "peer.out", got = dir_ / "got.bin";
  auto ours = [&] {
    return Process::start(ns_.in({VELMOR_PEER, "lwtcp", "--role", kernel_listens ? "connect" : "listen", "--local",
                                  "127.0.0.1:" + std::to_string(kOurUdp), "--peer",
                                  "127.0.0.1:" + std::to_string(kBridgeUdp), "--send-file", file_, "--out", got}),
                          {}, out);
  };
  Process peer;
  ASSERT_TRUE(test::in_netns(ns_.name, &kernel_, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in local = address(test::kBridgeKernelIp, test::kBridgeKernelPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      kernel_error = errno;
      ::close(fd);
      return;
    }
    if (kernel_listens) {
      ::listen(fd, 1);
      listening = true;
      struct pollfd pfd = {fd, POLLIN, 0};
      const int conn = ::poll(&pfd, 1, 30000) > 0 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
      ::close(fd);
      if (conn < 0) {
        kernel_error = ETIMEDOUT;
        return;
      }
      end_.serve(conn, theirs_);
    } else {
      while (!listening) std::this_thread::sleep_for(10ms);
      const sockaddr_in to = address(test::kBridgeOurIp, test::kBridgeOurPort);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        kernel_error = errno;
        ::close(fd);
        return;
      }
      end_.serve(fd, theirs_);
    }
  }));
  if (kernel_listens) {
    ASSERT_TRUE(eventually([&] { return listening || kernel_error; }, 5s));
    peer = ours();
  } else {
    peer = ours();
    std::this_thread::sleep_for(300ms);  // its socket is bound before the kernel's SYN comes
    listening = true;  // the kernel may connect now
  }
  ASSERT_TRUE(eventually([&] { return slurp(out).find("received 1048576\n") != std::string::npos || kernel_error; }, 90s))
      << slurp(out).substr(0, 300) << "\nbridge: " << bridge_->to_kernel() << " to the kernel, " << bridge_->from_kernel()
      << " from it";
  EXPECT_EQ(kernel_error, 0);
  kernel_.join();
  EXPECT_TRUE(end_.complete);
  EXPECT_TRUE(end_.received == ours_) << end_.received.size() << " bytes";
  EXPECT_TRUE(slurp(got) == theirs_);
  // The kernel's close reaches our side, which ends.
  EXPECT_TRUE(exited_zero(peer.wait(10s))) << slurp(out).substr(slurp(out).size() > 200 ? slurp(out).size() - 200 : 0);
  EXPECT_NE(slurp(out).find("disconnect\n"), std::string::npos);
  EXPECT_EQ(ns_.tcp_counter("InCsumErrors"), csum_errors);
  EXPECT_GT(ns_.tcp_counter("InSegs"), in_segs + 1000);
}

INSTANTIATE_TEST_SUITE_P(Roles, LwtcpKernel,
                         testing::Values(Roles{"KernelListens", true}, Roles{"KernelConnects", false}),
                         [](const testing::TestParamInfo<Roles>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velmor
