// Benchmark, run by hand: the agent's request service and LAN responder on 127.0.0.1.
//   1. DEVICE_INFO_REQ round trips, a connection per request, one client and eight: median, p99,
//      beside socat answering the same reply bytes on another loopback port (through a shell that
//      reads the request first, and straight from a file): the ratios;
//   2. LAN discovery replies per second with eight senders, each waiting for its reply.
//   bench_tunnel_cmd [REQUESTS_PER_CLIENT] [LAN_SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_service.h"
#include "lan_host.h"
#include "peer_run.h"
#include "process.h"
#include "temp_dir.h"
#include "udp_packet.h"

using namespace velmor;
using Clock = std::chrono::steady_clock;

namespace {

using velmor::test::free_port;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One request on a new connection; the bytes received until the server closes.
size_t round_trip(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  size_t got = 0;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

struct Figures {
  double median = 0, p99 = 0;
  size_t short_replies = 0;
};

Figures run_clients(uint16_t port, const std::string& request, size_t expected, int clients, int perClient) {
  std::vector<double> all;
  std::mutex m;
  std::atomic<size_t> bad{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      std::vector<double> mine;
      for (int i = 0; i < perClient; ++i) {
        const auto t0 = Clock::now();
        if (round_trip(port, request) != expected) ++bad;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::lock_guard<std::mutex> lock(m);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)], bad.load()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-34s median %7.3f ms  p99 %7.3f ms  short replies %zu\n", what, f.median, f.p99, f.short_replies);
}

}  // namespace

int main(int argc, char** argv) {
  const int perClient = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int lanSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
  dravon::test::TempDir dir("bench-cmd");

  // 1. The request service beside socat.
  const std::string json = R"({"CMD_ID":"DEVICE_INFO_REQ"})";
  std::string request(8, '\0');
  request[0] = 1;
  request[4] = static_cast<char>(json.size());
  request += json;
  CmdServiceSettings s;
  s.port = free_port(SOCK_STREAM);
  SetCmdServiceSettings(s);
  if (cmdServiceStart(nullptr, "BENCH-SID") != 1) return 1;
  const size_t replySize = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(s.port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    std::ofstream(dir / "reply.bin", std::ios::binary) << reply;
    return reply.size();
  }();
  // socat reads the request, then answers the same bytes and closes.
  const uint16_t socatPort = free_port(SOCK_STREAM);
  const std::string script = "head -c " + std::to_string(request.size()) + " >/dev/null; cat " + (dir / "reply.bin");
  auto socat = dravon::test::Process::start({"socat", "TCP-LISTEN:" + std::to_string(socatPort) +
                                                          ",bind=127.0.0.1,reuseaddr,fork,backlog=128",
                                             "SYSTEM:" + script});
  // And socat answering from the file without a shell (it does not read the request).
  const uint16_t socatFilePort = free_port(SOCK_STREAM);
  auto socatFile = dravon::test::Process::start({"socat", "-U", "TCP-LISTEN:" + std::to_string(socatFilePort) +
                                                                  ",bind=127.0.0.1,reuseaddr,fork,backlog=128",
                                                 "OPEN:" + (dir / "reply.bin") + ",rdonly"});
  for (int i = 0; i < 200 && round_trip(socatPort, request) != replySize; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 200 && round_trip(socatFilePort, request) != replySize; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  for (int clients : {1, 8}) {
    const Figures ours = run_clients(s.port, request, replySize, clients, perClient);
    const Figures theirs = run_clients(socatPort, request, replySize, clients, std::max(1, perClient / 4));
    char label[64];
    std::snprintf(label, sizeof label, "service, %d client%s", clients, clients > 1 ? "s" : "");
    print(label, ours);
    std::snprintf(label, sizeof label, "socat, %d client%s", clients, clients > 1 ? "s" : "");
    print(label, theirs);
    std::printf("%-34s median %.3f  p99 %.3f (service / socat)\n", "ratio", ours.median / theirs.median,
                ours.p99 / theirs.p99);
    const Figures file = run_clients(socatFilePort, request, replySize, clients, std::max(1, perClient / 4));
    std::snprintf(label, sizeof label, "socat from file, %d client%s", clients, clients > 1 ? "s" : "");
    print(label, file);
    std::printf("%-34s median %.3f  p99 %.3f (service / socat from file)\n", "ratio", ours.median / file.median,
                ours.p99 / file.p99);
  }
  socat.stop();
  socatFile.stop();
  cmdServiceStop();

  // 2. LAN replies per second, eight senders each waiting for its reply.
  const uint16_t lanPort = free_port(SOCK_DGRAM);
  SetLanPort(lanPort);
  CLanHost* host = alloc_CLanHost("BENCH-SID");
  P2PResultValue r;
  CLanHost_Start(&r, host, nullptr);
  const std::string text = R"({"CmdID":"1"})";
  auto packet = udp_packet_creat_to_write(text.data(), static_cast<uint32_t>(text.size()));
  const std::string datagram(reinterpret_cast<const char*>(udp_packet_internet_buffer(packet.get())),
                             udp_packet_internet_buffer_size(packet.get()));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> replies{0}, lost{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i)
    senders.emplace_back([&] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = loopback(lanPort);
      char buf[512];
      while (!stop) {
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0)
          ++replies;
        else
          ++lost;
      }
      ::close(fd);
    });
  std::this_thread::sleep_for(std::chrono::seconds(lanSeconds));
  stop = true;
  for (auto& t : senders) t.join();
  std::printf("%-34s %.0f replies/s (%llu unanswered within 200 ms)\n", "LAN responder, 8 senders",
              static_cast<double>(replies.load()) / lanSeconds, static_cast<unsigned long long>(lost.load()));
  free_CLanHost(host);
  return 0;
}
