// Benchmark, run by hand: framed packets between a CTCPClient and a CTCPListener on 127.0.0.1
// (one loop, flow control by the write-queue watermarks) against a plain blocking socket copy of the
// same bytes in the same write sizes; packets/s, MB/s and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tcp_client.h"

using namespace velmor;

namespace {

struct Run {
  uv_loop_t* loop = nullptr;
  CTCPClient* client = nullptr;
  CTCPClient* server = nullptr;
  std::string payload;
  uint64_t total = 0, sent = 0, received = 0;
  bool blocked = false, pumping = false;
  std::chrono::steady_clock::time_point start, end;

  void pump() {
    if (pumping) return;
    pumping = true;
    while (sent < total && !blocked) {
      ++sent;
      SendBasePacket(client, 7, static_cast<uint32_t>(payload.size()), payload.data());
    }
    pumping = false;
  }
};

double kit_run(size_t payload, uint64_t packets) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  Run run;
  run.loop = &loop;
  run.payload.assign(payload, 'k');
  run.total = packets;
  CTCPListener* l = alloc_CTCPListener();
  auto any = alloc_InetAddressByIPPort("127.0.0.1", 0);
  InitListenerUV(l, &loop, any.get());
  setAcceptCallback(l, [](void* r, CTCPClient* c, uint16_t) {
    auto* self = static_cast<Run*>(r);
    self->server = c;
    setPacketHandler(c, [](void* r2, BaseReliableClient*, CBasePacket*) {
      auto* s = static_cast<Run*>(r2);
      if (++s->received == s->total) {
        s->end = std::chrono::steady_clock::now();
        uv_stop(s->loop);
      }
    }, self);
    EnableReliableClientReading(c);
  }, &run);
  struct sockaddr_storage ss {};
  int len = sizeof ss;
  uv_tcp_getsockname(l->handle, reinterpret_cast<sockaddr*>(&ss), &len);
  auto to = alloc_InetAddressByIPPort("127.0.0.1", ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port));

  run.client = createNewTCPClient(&loop, 0);
  setOnConnectCB(run.client, [](void* r, CTCPClient* c) {
    auto* self = static_cast<Run*>(r);
    EnableFlowControl(c, getSendBufferSize(c));
    setHighWaterCB(c, [](void* r2) { static_cast<Run*>(r2)->blocked = true; }, self);
    setLowWaterCB(c, [](void* r2) {
      auto* s = static_cast<Run*>(r2);
      s->blocked = false;
      s->pump();
    }, self);
    self->start = std::chrono::steady_clock::now();
    self->pump();
  }, &run);
  ConnectUV(run.client, to.get());
  uv_run(&loop, UV_RUN_DEFAULT);
  free_CTCPClient(run.client);
  free_CTCPClient(run.server);
  free_CTCPListener(l);
  uv_run(&loop, UV_RUN_NOWAIT);
  uv_loop_close(&loop);
  return std::chrono::duration<double>(run.end - run.start).count();
}

double plain_run(size_t write_size, uint64_t writes) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t sl = sizeof sin;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &sl);
  ::listen(lfd, 1);
  int wfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(wfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  int rfd = ::accept(lfd, nullptr, nullptr);
  const uint64_t total = write_size * writes;
  auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::vector<char> buf(64 * 1024);
    uint64_t got = 0;
    while (got < total) {
      ssize_t n = ::read(rfd, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
  });
  std::string chunk(write_size, 'p');
  for (uint64_t i = 0; i < writes; ++i) {
    size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = ::write(wfd, chunk.data() + off, chunk.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  reader.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(wfd);
  ::close(rfd);
  ::close(lfd);
  return s;
}

}  // namespace

int main() {
  struct Case {
    size_t payload;
    uint64_t packets;
  } cases[] = {{64, 2000000}, {1024, 1000000}, {16 * 1024, 100000}};
  for (const auto& c : cases) {
    double kit = kit_run(c.payload, c.packets);
    double plain = plain_run(c.payload + 8, c.packets);
    double mb = static_cast<double>((c.payload + 8) * c.packets) / 1e6;
    std::printf("payload %5zu B: kit %.0f packets/s %.1f MB/s; plain socket copy %.0f writes/s %.1f MB/s; ratio kit/plain %.3f\n",
                c.payload, c.packets / kit, mb / kit, c.packets / plain, mb / plain, plain / kit);
  }
  return 0;
}
