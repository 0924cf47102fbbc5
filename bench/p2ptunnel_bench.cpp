// Tunnel server on the P2P library stand-in, run by hand (-DDRAVON_BUILD_BENCH=ON):
//   bench_p2ptunnel [SECONDS]
// 1. Sessions accepted per second: peertunneld's start-up and loop in this process on the stand-in,
//    20 client threads connecting with the right credentials and closing again in a loop; beside a
//    plain accept loop answering the same hello on another port; the ratio.
// 2. CPU time of one loop pass with 20 sessions in use (20 last-I/O queries, each recorded by the
//    stand-in): median and p99 over 2000 passes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "dravon/clock.h"
#include "dravon/unique_fd.h"
#include "p2ptunnel_standin.h"
#include "peertunneld.h"

namespace {

using Clock = std::chrono::steady_clock;

// 20 threads making sessions on `port` for `seconds`; the sessions accepted per second.
double sessions_per_second(int port, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> accepted{0};
  const p2ptunnel::Hello hello = p2ptunnel::credentialsHello("admin", "Secret 1");
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i)
    clients.emplace_back([&] {
      while (!stop)
        if (p2ptunnel::connectSession(port, hello).result == 0) ++accepted;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : clients) t.join();
  return accepted / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same hello read and answered by one thread, with nothing behind it.
class PlainServer {
 public:
  PlainServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 64) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("plain server");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        dravon::UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
        if (!c) return;
        uint8_t header[p2ptunnel::kHelloHeader];
        if (::recv(c.get(), header, sizeof header, MSG_WAITALL) != sizeof header) continue;
        auto h = p2ptunnel::decodeHelloHeader(header);
        std::vector<char> data(h && h->authLength > 0 ? h->authLength : 0);
        if (!data.empty()) ::recv(c.get(), data.data(), data.size(), MSG_WAITALL);
        const uint8_t ok[4] = {0, 0, 0, 0};
        ::send(c.get(), ok, sizeof ok, MSG_NOSIGNAL);
      }
    });
  }
  ~PlainServer() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  dravon::UniqueFd fd_;
  int port_ = 0;
  std::thread thread_;
};

double thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const std::string root = MakeBenchRoot();
  std::filesystem::create_directories(root + "/etc");
  if (FILE* f = std::fopen((root + "/etc/p2ptunnel.conf").c_str(), "w")) {
    std::fputs("start_results=0\n", f);
    std::fclose(f);
  }
  FILE* quiet = std::fopen("/dev/null", "w");
  peertunnel::gServer.out = quiet;

  std::atomic<bool> stop{false};
  std::thread server([&] {
    char* args[] = {const_cast<char*>("peertunneld"), const_cast<char*>("ABCDEFGHIJ0123456789"),
                    const_cast<char*>("admin"), const_cast<char*>("Secret 1"), const_cast<char*>("Gateway"), nullptr};
    peertunnel::run(5, args, dravon::Clock::get(), &stop);
  });
  while (p2ptunnel::listenPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const double standin = sessions_per_second(p2ptunnel::listenPort(), seconds);
  PlainServer plain;
  const double baseline = sessions_per_second(plain.port(), seconds);
  std::printf("sessions accepted per second, 20 clients: stand-in with peertunneld %.0f, plain accept loop %.0f, "
              "ratio %.2f\n",
              standin, baseline, standin / baseline);

  // 20 sessions held open, then the loop's pass timed on its own.
  std::vector<p2ptunnel::ClientSession> held;
  for (int i = 0; i < 20; ++i) held.push_back(p2ptunnel::connectSession(p2ptunnel::listenPort(),
                                                                        p2ptunnel::credentialsHello("admin", "Secret 1")));
  std::vector<double> cpu;
  int lastStart = 0, counter = 0;
  for (int i = 0; i < 2000; ++i) {
    const double before = thread_cpu_ns();
    peertunnel::loopPass(lastStart, counter);
    cpu.push_back(thread_cpu_ns() - before);
  }
  std::sort(cpu.begin(), cpu.end());
  int inUse = 0;
  {
    std::lock_guard<std::mutex> g(peertunnel::gServer.gSID_Lock);
    for (int u : peertunnel::gServer.gSID_Used) inUse += u;
  }
  std::printf("one loop pass with %d sessions in use: CPU median %.1f us, p99 %.1f us\n", inUse,
              cpu[cpu.size() / 2] / 1000, cpu[cpu.size() * 99 / 100] / 1000);

  stop = true;
  server.join();
  held.clear();
  p2ptunnel::shutdown();
  peertunnel::gServer.out = stdout;
  std::fclose(quiet);
  std::filesystem::remove_all(root);
  return 0;
}
