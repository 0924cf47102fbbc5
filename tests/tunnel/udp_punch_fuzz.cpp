// Fuzz target: datagrams of any bytes and from several sources reach the sockets of a UDP
// hole-punching connector (two local addresses, either role, either stream kind) through the same
// pre-receive and receive callbacks the UDP client calls: the detection, shunt and ping handlers,
// and after a success the stream built on the punched socket. Time moves between datagrams on a
// manual clock, so the 400 ms, 200 ms and 1000 ms timers and the ping's pauses run. Nothing leaves
// the process: sends go to a tap. Input: one byte of flags (bit 0 connecting, bit 1 KCP), then
// records of one op byte, a 16-bit little-endian length and the datagram.
//   op % 4 == 0: to record socket (op >> 2) % 2, from the first target or server 1;
//   op % 4 == 1: to the taken socket; op % 4 == 2: the clock moves (op >> 2) * 10 ms;
//   op % 4 == 3: to record socket (op >> 2) % 2, from an address that is no target.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dravon/clock.h"
#include "kcp_client.h"
#include "lwtcp_client.h"
#include "p2p_param.h"
#include "stun_udp.h"
#include "uv_helpers.h"
#include "write_log.h"

namespace {

using namespace velmor;

struct Handed {
  std::vector<ReliableClientPtr> clients;
  static int take(void* self, ReliableClientPtr client, uint32_t) {
    auto* h = static_cast<Handed*>(self);
    if (h->clients.size() >= 4) return 0;  // refused: the callee frees it
    h->clients.push_back(std::move(client));
    return 1;
  }
};

void tap(CUDPClient*, const InetAddress*, const void*, size_t) {}

void deliver(CUDPClient* s, const uint8_t* data, size_t length, const InetAddress* from) {
  if (!s) return;
  if (s->preReceive) s->preReceive(s->preReceiveContext, s, s->local.get(), from);
  if (s->receive)
    s->receive(s->receiveContext, reinterpret_cast<const char*>(data), static_cast<ssize_t>(length),
               AsSocketddress(from));
}

CUDPClient* stream_socket(BaseReliableClient* c) {
  if (auto* k = dynamic_cast<KCPClient*>(c)) return k->udp;
  if (auto* l = dynamic_cast<LWTCPClient*>(c)) return l->udp;
  return nullptr;
}

void run(uv_loop_t* loop) {
  for (int i = 0; i < 3; ++i) uv_run(loop, UV_RUN_NOWAIT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static dravon::ManualClock clock;
  // UDP_PUNCH_FUZZ_LOG=6 shows the kit's log lines while looking at an input.
  static const bool logged = [] {
    if (const char* level = std::getenv("UDP_PUNCH_FUZZ_LOG")) s_nP2PLogLevel = std::atoi(level);
    return true;
  }();
  (void)logged;
  dravon::Clock::install(&clock);
  SetUDPSendTap(tap);
  uv_loop_t loop;
  uv_loop_init(&loop);
  const bool connecting = data[0] & 1;
  const uint32_t protocol = (data[0] & 2) ? kUDPProtocolQtcp : kUDPProtocolLwip;
  Handed handed;
  {
    std::unique_ptr<CSTUNUDP, STUNUDPDeleter> c(
        alloc_CSTUNUDP(&loop, protocol, std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    if (connecting)
      SUDPXConnect(c.get(), "192.0.2.4", "192.0.2.5", "192.0.2.3", "own", "peer", &handed, Handed::take);
    else
      SUDPXListen(c.get(), "192.0.2.4", "192.0.2.5", "192.0.2.3", "own", &handed, Handed::take);
    auto server1 = alloc_InetAddressByIPPort("192.0.2.4", 10240);
    auto foreign = alloc_InetAddressByIPPort("198.51.100.1", 4444);
    size_t at = 1;
    while (at + 3 <= size) {
      const uint8_t op = data[at];
      const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
      const uint8_t* datagram = data + at + 3;
      at += 3 + length;
      const size_t index = (op >> 2) % 2;
      switch (op % 4) {
        case 0: {
          const InetAddress* from = server1.get();
          if (c->shunt && !c->shunt->targets.empty()) from = c->shunt->targets[0].get();
          deliver(GetPeerSocket(c.get(), index), datagram, length, from);
          break;
        }
        case 1: {
          const InetAddress* from = c->shunt && !c->shunt->targets.empty() ? c->shunt->targets[0].get() : foreign.get();
          CUDPClient* s = c->shunt ? c->shunt->takenSocket : nullptr;
          if (!s && !handed.clients.empty()) s = stream_socket(handed.clients[0].get());
          deliver(s, datagram, length, from);
          break;
        }
        case 2:
          clock.advance(std::chrono::milliseconds((op >> 2) * 10));
          run(&loop);
          break;
        default:
          deliver(GetPeerSocket(c.get(), index), datagram, length, foreign.get());
          break;
      }
    }
  }
  handed.clients.clear();
  run(&loop);
  uv_walk(&loop, [](uv_handle_t* h, void*) { if (!uv_is_closing(h)) uv_close(h, nullptr); }, nullptr);
  run(&loop);
  uv_loop_close(&loop);
  SetUDPSendTap(nullptr);
  dravon::Clock::install(nullptr);
  return 0;
}
