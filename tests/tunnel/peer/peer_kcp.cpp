// velmor-peer kcp: one KCP client on a UDP socket bound to --local, talking to --peer; the far end
// of a KCP link under test.
//   velmor-peer kcp --local IP:PORT --peer IP:PORT [--send CMD:HEX]... [--send-file F] [--out F] [--echo]
// Prints "frame <cmd> <payload hex>" per received frame ("frame <cmd> <length>" above 64 bytes),
// "received <bytes>" at the command-1 frame that ends a file received into --out, and "disconnect"
// when the link ends; then frees the client (which sends the close message) and exits 0, as it
// does on SIGTERM. --send-file sends the file as command-0 frames of up to 16 KiB, pausing from
// high to low water, then an empty command-1 frame; --echo sends every frame back.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../hex.h"
#include "kcp_client.h"
#include "peer_modes.h"
#include "peer_util.h"
#include "uv_helpers.h"

namespace {

using namespace velmor;

constexpr size_t kFileChunk = 16 * 1024;
constexpr size_t kPrintLimit = 64;

struct KcpPeer {
  uv_loop_t loop;
  CUDPClient* udp = nullptr;
  KCPClient* client = nullptr;
  uv_signal_t* term = nullptr;
  uv_idle_t* pump = nullptr;   // runs while file data waits and the client is below high water
  uv_timer_t* linger = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  uint64_t received = 0;
  bool echo = false;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sends;
};

// Frees the client (it sends the close message) and lets the socket drain briefly before it closes,
// so the loop ends.
void finish(KcpPeer* p) {
  if (!p->client) return;
  free_KCPClient(p->client);
  p->client = nullptr;
  uv_close_handle(p->term);
  p->term = nullptr;
  if (p->pump) uv_close_handle(p->pump);
  p->pump = nullptr;
  p->linger = new_uv_handle<uv_timer_t>();
  uv_timer_init(&p->loop, p->linger);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p->linger), p);
  uv_timer_start(p->linger, [](uv_timer_t* t) {
    auto* peer = static_cast<KcpPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(t)));
    free_CUDPClient(peer->udp);
    peer->udp = nullptr;
    uv_close_handle(t);
    peer->linger = nullptr;
  }, 200, 0);
}

void on_frame(void* context, BaseReliableClient* c, CBasePacket* packet) {
  auto* p = static_cast<KcpPeer*>(context);
  const uint32_t cmd = GetPktCommandID(packet), length = GetPktLength(packet);
  const uint8_t* data = GetPktData(packet);
  if (length > kPrintLimit)
    std::printf("frame %" PRIu32 " %" PRIu32 "\n", cmd, length);
  else
    std::printf("frame %" PRIu32 " %s\n", cmd, tohex(data, length).c_str());
  if (p->out && cmd == 0) {
    if (length) std::fwrite(data, 1, length, p->out);
    p->received += length;
  } else if (p->out && cmd == 1) {
    std::fclose(p->out);
    p->out = nullptr;
    std::printf("received %" PRIu64 "\n", p->received);
  }
  if (p->echo) SendBasePacket(c, cmd, length, data);
}

void on_disconnect(void* context, BaseReliableClient*) {
  std::printf("disconnect\n");
  finish(static_cast<KcpPeer*>(context));
}

// Sends file chunks until high water or the end of the file, which gets the empty command-1 frame.
void on_pump(uv_idle_t* handle) {
  auto* p = static_cast<KcpPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
  if (!p || !p->client) return;
  uint8_t chunk[kFileChunk];
  while (p->in && uv_is_active(reinterpret_cast<uv_handle_t*>(handle))) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, p->in);
    if (n > 0) SendBasePacket(p->client, 0, static_cast<uint32_t>(n), chunk);
    if (!p->client) return;
    if (n < sizeof chunk) {
      std::fclose(p->in);
      p->in = nullptr;
      SendBasePacket(p->client, 1, 0, nullptr);
      uv_idle_stop(handle);
    }
  }
}

void on_high_water(void* context) {
  auto* p = static_cast<KcpPeer*>(context);
  if (p->pump) uv_idle_stop(p->pump);
}

void on_low_water(void* context) {
  auto* p = static_cast<KcpPeer*>(context);
  if (p->pump && p->in) uv_idle_start(p->pump, on_pump);
}

int usage(const char* why) {
  std::fprintf(stderr, "velmor-peer kcp: %s\nusage: velmor-peer kcp --local IP:PORT --peer IP:PORT [--send CMD:HEX]... "
                       "[--send-file F] [--out F] [--echo]\n", why);
  return 2;
}

}  // namespace

int run_kcp(int argc, char** argv) {
  KcpPeer p;
  std::unique_ptr<InetAddress> local, peer;
  std::string send_file, out_file;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const bool has_value = i + 1 < argc;
    if (opt == "--echo") {
      p.echo = true;
    } else if (!has_value) {
      return usage(("missing value or unknown option " + opt).c_str());
    } else if (opt == "--local") {
      if (!(local = parse_ip_port(argv[++i]))) return usage("bad --local");
    } else if (opt == "--peer") {
      if (!(peer = parse_ip_port(argv[++i]))) return usage("bad --peer");
    } else if (opt == "--send") {
      const std::string v = argv[++i];
      const auto colon = v.find(':');
      std::vector<uint8_t> bytes;
      char* end = nullptr;
      const unsigned long cmd = std::strtoul(v.c_str(), &end, 10);
      if (colon == std::string::npos || colon == 0 || end != v.c_str() + colon || cmd > UINT32_MAX ||
          !parse_hex(v.substr(colon + 1), &bytes))
        return usage("bad --send");
      p.sends.emplace_back(static_cast<uint32_t>(cmd), std::move(bytes));
    } else if (opt == "--send-file") {
      send_file = argv[++i];
    } else if (opt == "--out") {
      out_file = argv[++i];
    } else {
      return usage(("unknown option " + opt).c_str());
    }
  }
  if (!local || !peer) return usage("--local and --peer are required");
  if (!send_file.empty() && !(p.in = std::fopen(send_file.c_str(), "rb"))) return usage("cannot read --send-file");
  if (!out_file.empty() && !(p.out = std::fopen(out_file.c_str(), "wb"))) return usage("cannot write --out");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);

  uv_loop_init(&p.loop);
  p.udp = alloc_CUDPClient(&p.loop, local.get());
  p.client = p.udp ? alloc_KCPClient(&p.loop, p.udp, peer.get()) : nullptr;
  if (!p.client) {
    std::fprintf(stderr, "velmor-peer kcp: cannot create the client\n");
    return 1;
  }
  setPacketHandler(p.client, on_frame, &p);
  setDisconnectCB(p.client, on_disconnect, &p);
  setHighWaterCB(p.client, on_high_water, &p);
  setLowWaterCB(p.client, on_low_water, &p);
  EnableReliableClientReading(p.client);

  p.term = new_uv_handle<uv_signal_t>();
  uv_signal_init(&p.loop, p.term);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p.term), &p);
  uv_signal_start(p.term, [](uv_signal_t* s, int) {
    finish(static_cast<KcpPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(s))));
  }, SIGTERM);

  for (const auto& [cmd, bytes] : p.sends) SendBasePacket(p.client, cmd, static_cast<uint32_t>(bytes.size()), bytes.data());
  if (p.in) {
    p.pump = new_uv_handle<uv_idle_t>();
    uv_idle_init(&p.loop, p.pump);
    uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p.pump), &p);
    uv_idle_start(p.pump, on_pump);
  }

  uv_run_enhance(&p.loop, [](void* arg) {
    auto* peer = static_cast<KcpPeer*>(arg);
    if (peer->in) std::fclose(peer->in);
    if (peer->out) std::fclose(peer->out);
  }, &p);
  return 0;
}
