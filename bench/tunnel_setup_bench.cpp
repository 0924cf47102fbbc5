// Benchmark, run by hand: tunnel set-ups through velmor-cloud-stub on 127.0.0.1, two kits on one loop
// (tryConnect to success: median and p99), then 16 KiB frames per second through the resulting
// ConnTunnel pair against plain framed TCP (CTCPClient and CTCPListener) in the same run.
//   bench_tunnel_setup [SETUPS] [FRAMES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cloud_stub.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "instance_param.h"
#include "tcp_client.h"

using namespace velmor;
using Clock = std::chrono::steady_clock;

namespace {

struct Pair {
  uv_loop_t* loop = nullptr;
  ConnTunnelClient* initiator = nullptr;
  ConnTunnelServer* answerer = nullptr;
  ConnTunnel* a = nullptr;
  ConnTunnel* b = nullptr;
  Clock::time_point start, end;
};

P2PParamPtr params(const std::string& clientId, const std::string& serverId, uint16_t stubPort) {
  auto p = alloc_p2pparam();
  SetP2PClientParam(p.get(), clientId, serverId, "", "", "", "", "", "", "127.0.0.1", stubPort, "", 0);
  p->PeerConnectionTypes = kConnDirectTCP;
  p->LocalIPs = std::vector<std::string>{"127.0.0.1"};
  return p;
}

bool failed = false;  // a set-up failed: the run ends

void run_until(uv_loop_t* loop, const std::function<bool()>& done) {
  while (!failed && !done()) uv_run(loop, UV_RUN_ONCE);
}

size_t registrations(const velmor::test::CloudStub& stub) {
  const std::string log = stub.log(), registered = "sent cmd=201";
  size_t count = 0;
  for (size_t at = log.find(registered); at != std::string::npos; at = log.find(registered, at + 1)) ++count;
  return count;
}

// One set-up through the stub; the time from tryConnect to the initiator's success.
double setup_once(uv_loop_t* loop, const velmor::test::CloudStub& stub, int n, Pair* keep) {
  Pair p;
  p.loop = loop;
  const std::string id = "gw" + std::to_string(n);
  p.answerer = alloc_ConnTunnelServer(loop, params("", id, stub.port()), nullptr, nullptr);
  tryListen(p.answerer, 10000, [](void* user, ConnTunnelServer* t) {
    auto* pair = static_cast<Pair*>(user);
    pair->b = alloc_ConnTunnel(pair->loop, t);
    free_ConnTunnelServer(t);
    pair->answerer = nullptr;
  }, [](void*, ConnTunnelServer*) {
    std::fprintf(stderr, "answering side failed\n");
    failed = true;
  }, &p);
  // The answering side registers before the initiator asks for it.
  const size_t before = registrations(stub);
  run_until(loop, [&] { return registrations(stub) > before; });
  p.initiator = alloc_ConnTunnelClient(loop, params("phone" + std::to_string(n), id, stub.port()));
  p.start = Clock::now();
  tryConnect(p.initiator, 10000, [](void* user, ConnTunnelClient* t, const uint8_t*) {
    auto* pair = static_cast<Pair*>(user);
    pair->end = Clock::now();
    pair->a = alloc_ConnTunnel(pair->loop, t);
    free_ConnTunnelClient(t);
    pair->initiator = nullptr;
  }, [](void*, ConnTunnelClient*, const uint8_t*) {
    std::fprintf(stderr, "initiating side failed\n");
    failed = true;
  }, &p);
  run_until(loop, [&] { return p.a && p.b; });
  const double ms = std::chrono::duration<double, std::milli>(p.end - p.start).count();
  if (keep) {
    *keep = p;
  } else {
    free_ConnTunnel(p.a);
    free_ConnTunnel(p.b);
  }
  return ms;
}

// Sends `total` frames as fast as the sender's watermarks allow; frames per second at the receiver.
struct Stream {
  uv_loop_t* loop = nullptr;
  uint64_t total = 0, sent = 0, received = 0;
  bool blocked = false, pumping = false;
  std::function<void()> send;
  Clock::time_point start, end;

  void pump() {
    if (pumping) return;
    pumping = true;
    while (sent < total && !blocked) {
      ++sent;
      send();
    }
    pumping = false;
  }
  void got() {
    if (++received == total) end = Clock::now();
  }
  static void high(void* s) { static_cast<Stream*>(s)->blocked = true; }
  static void low(void* s) {
    auto* self = static_cast<Stream*>(s);
    self->blocked = false;
    self->pump();
  }
  double run() {
    start = Clock::now();
    pump();
    run_until(loop, [&] { return received == total; });
    return total / std::chrono::duration<double>(end - start).count();
  }
};

double tunnel_frames(Pair& pair, uint64_t frames) {
  const std::string payload(16 * 1024, 't');
  Stream s;
  s.loop = pair.loop;
  s.total = frames;
  CPacketDataHeader h{1, 0, DIRECTION_FROM_LISTENER, 40000, 80, 0};
  s.send = [&] {
    SendRawDataByTunnel(pair.a, h, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    ++h.sequence;
  };
  setHWCB(pair.a, Stream::high, &s);
  setLWCB(pair.a, Stream::low, &s);
  setDealWithPacketDataCB(pair.b, [](void* st, const CPacketDataHeader*, const uint8_t*, size_t) {
    static_cast<Stream*>(st)->got();
  }, &s);
  return s.run();
}

double plain_frames(uv_loop_t* loop, uint64_t frames) {
  const std::string payload(16 * 1024 + 32, 'p');  // the size of a tunnel frame of 16 KiB
  struct Plain {
    Stream s;
    CTCPClient* server = nullptr;
  } plain;
  plain.s.loop = loop;
  plain.s.total = frames;
  CTCPListener* l = alloc_CTCPListener();
  auto any = alloc_InetAddressByIPPort("127.0.0.1", 0);
  InitListenerUV(l, loop, any.get());
  setAcceptCallback(l, [](void* p, CTCPClient* c, uint16_t) {
    auto* self = static_cast<Plain*>(p);
    self->server = c;
    setPacketHandler(c, [](void* s, BaseReliableClient*, CBasePacket*) { static_cast<Stream*>(s)->got(); }, &self->s);
    EnableReliableClientReading(c);
  }, &plain);
  struct sockaddr_storage ss {};
  int len = sizeof ss;
  uv_tcp_getsockname(l->handle, reinterpret_cast<sockaddr*>(&ss), &len);
  auto to = alloc_InetAddressByIPPort("127.0.0.1", ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port));
  CTCPClient* client = createNewTCPClient(loop, 0);
  bool connected = false;
  setOnConnectCB(client, [](void* c, CTCPClient*) { *static_cast<bool*>(c) = true; }, &connected);
  ConnectUV(client, to.get());
  run_until(loop, [&] { return connected && plain.server; });
  EnableFlowControl(client, getSendBufferSize(client));
  setHighWaterCB(client, Stream::high, &plain.s);
  setLowWaterCB(client, Stream::low, &plain.s);
  plain.s.send = [&] { SendBasePacket(client, 0, static_cast<uint32_t>(payload.size()), payload.data()); };
  const double rate = plain.s.run();
  free_CTCPClient(client);
  free_CTCPClient(plain.server);
  free_CTCPListener(l);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int setups = argc > 1 ? std::atoi(argv[1]) : 200;
  const uint64_t frames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
  dravon::test::TempDir dir("velmor-bench");
  velmor::test::CloudStub stub(dir);
  Config_SetP2PConnectionTypeConfig(kConnDirectTCP);
  uv_loop_t loop;
  uv_loop_init(&loop);

  std::vector<double> ms;
  for (int i = 0; i < setups && !failed; ++i) ms.push_back(setup_once(&loop, stub, i, nullptr));
  if (failed) return 1;
  std::sort(ms.begin(), ms.end());
  const size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99));
  std::printf("set-up through the stub, tryConnect to success, %d runs: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              setups, ms[ms.size() / 2], ms[p99], ms.back());

  Pair pair;
  setup_once(&loop, stub, setups, &pair);
  const double tunnel = tunnel_frames(pair, frames);
  const double plain = plain_frames(&loop, frames);
  std::printf("16 KiB frames: ConnTunnel %.0f frames/s (%.1f MB/s of payload); plain framed TCP %.0f frames/s; "
              "ratio %.3f\n",
              tunnel, tunnel * 16384 / 1e6, plain, tunnel / plain);
  free_ConnTunnel(pair.a);
  free_ConnTunnel(pair.b);
  uv_run(&loop, UV_RUN_NOWAIT);
  return 0;
}
