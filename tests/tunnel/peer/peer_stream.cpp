// The loop, printing, file transfer and option parsing shared by velmor-peer's stream modes.
#include "peer_stream.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hex.h"
#include "peer_util.h"
#include "uv_helpers.h"

using namespace velmor;

struct StreamPeer {
  uv_loop_t loop;
  CUDPClient* udp = nullptr;
  BaseReliableClient* client = nullptr;
  uv_signal_t* term = nullptr;
  uv_idle_t* pump = nullptr;  // runs while file data waits and the client is below high water
  uv_timer_t* linger = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  uint64_t received = 0;
  bool echo = false;
  bool up = false;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sends;
};

namespace {

constexpr size_t kFileChunk = 16 * 1024;
constexpr size_t kPrintLimit = 64;

// Frees the client (it says goodbye to the peer) and lets the socket drain briefly before it
// closes, so the loop ends.
void finish(StreamPeer* p) {
  if (!p->client) return;
  free_BaseReliableClient(p->client);
  p->client = nullptr;
  uv_close_handle(p->term);
  p->term = nullptr;
  if (p->pump) uv_close_handle(p->pump);
  p->pump = nullptr;
  p->linger = new_uv_handle<uv_timer_t>();
  uv_timer_init(&p->loop, p->linger);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p->linger), p);
  uv_timer_start(p->linger, [](uv_timer_t* t) {
    auto* peer = static_cast<StreamPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(t)));
    free_CUDPClient(peer->udp);
    peer->udp = nullptr;
    uv_close_handle(t);
    peer->linger = nullptr;
  }, 200, 0);
}

void on_frame(void* context, BaseReliableClient* c, CBasePacket* packet) {
  auto* p = static_cast<StreamPeer*>(context);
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
  finish(static_cast<StreamPeer*>(context));
}

// Sends file chunks until high water or the end of the file, which gets the empty command-1 frame.
void on_pump(uv_idle_t* handle) {
  auto* p = static_cast<StreamPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)));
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
  auto* p = static_cast<StreamPeer*>(context);
  if (p->pump) uv_idle_stop(p->pump);
}

void on_low_water(void* context) {
  auto* p = static_cast<StreamPeer*>(context);
  if (p->up && p->pump && p->in) uv_idle_start(p->pump, on_pump);
}

int usage(const char* mode, const std::vector<std::string>& roles, const std::string& why) {
  std::string role_usage;
  for (const auto& r : roles) role_usage += (role_usage.empty() ? " --role " : "|") + r;
  std::fprintf(stderr, "velmor-peer %s: %s\nusage: velmor-peer %s%s --local IP:PORT --peer IP:PORT [--send CMD:HEX]... "
                       "[--send-file F] [--out F] [--echo]\n", mode, why.c_str(), mode, role_usage.c_str());
  return 2;
}

}  // namespace

int parse_stream_options(const char* mode, int argc, char** argv, const std::vector<std::string>& roles,
                         StreamOptions* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const bool has_value = i + 1 < argc;
    if (opt == "--echo") {
      o->echo = true;
    } else if (!has_value) {
      return usage(mode, roles, "missing value or unknown option " + opt);
    } else if (opt == "--local") {
      if (!(o->local = parse_ip_port(argv[++i]))) return usage(mode, roles, "bad --local");
    } else if (opt == "--peer") {
      if (!(o->peer = parse_ip_port(argv[++i]))) return usage(mode, roles, "bad --peer");
    } else if (opt == "--role" && !roles.empty()) {
      o->role = argv[++i];
      bool known = false;
      for (const auto& r : roles) known = known || r == o->role;
      if (!known) return usage(mode, roles, "bad --role");
    } else if (opt == "--send") {
      const std::string v = argv[++i];
      const auto colon = v.find(':');
      std::vector<uint8_t> bytes;
      char* end = nullptr;
      const unsigned long cmd = std::strtoul(v.c_str(), &end, 10);
      if (colon == std::string::npos || colon == 0 || end != v.c_str() + colon || cmd > UINT32_MAX ||
          !parse_hex(v.substr(colon + 1), &bytes))
        return usage(mode, roles, "bad --send");
      o->sends.emplace_back(static_cast<uint32_t>(cmd), std::move(bytes));
    } else if (opt == "--send-file") {
      o->send_file = argv[++i];
    } else if (opt == "--out") {
      o->out_file = argv[++i];
    } else {
      return usage(mode, roles, "unknown option " + opt);
    }
  }
  if (!o->local || !o->peer) return usage(mode, roles, "--local and --peer are required");
  if (!roles.empty() && o->role.empty()) return usage(mode, roles, "--role is required");
  return 0;
}

void stream_up(StreamPeer* p) {
  if (p->up || !p->client) return;
  p->up = true;
  EnableReliableClientReading(p->client);
  for (const auto& [cmd, bytes] : p->sends) SendBasePacket(p->client, cmd, static_cast<uint32_t>(bytes.size()), bytes.data());
  if (p->in && p->pump) uv_idle_start(p->pump, on_pump);
}

int run_stream_peer(const char* mode, StreamOptions& o, MakeStreamClient make, bool up_at_once) {
  StreamPeer p;
  p.echo = o.echo;
  p.sends = std::move(o.sends);
  if (!o.send_file.empty() && !(p.in = std::fopen(o.send_file.c_str(), "rb"))) return usage(mode, {}, "cannot read --send-file");
  if (!o.out_file.empty() && !(p.out = std::fopen(o.out_file.c_str(), "wb"))) return usage(mode, {}, "cannot write --out");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);

  uv_loop_init(&p.loop);
  if (p.in) {
    p.pump = new_uv_handle<uv_idle_t>();
    uv_idle_init(&p.loop, p.pump);
    uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p.pump), &p);
  }
  p.udp = alloc_CUDPClient(&p.loop, o.local.get());
  p.client = p.udp ? make(&p, &p.loop, p.udp, o) : nullptr;
  if (!p.client) {
    std::fprintf(stderr, "velmor-peer %s: cannot create the client\n", mode);
    return 1;
  }
  setPacketHandler(p.client, on_frame, &p);
  setDisconnectCB(p.client, on_disconnect, &p);
  setHighWaterCB(p.client, on_high_water, &p);
  setLowWaterCB(p.client, on_low_water, &p);

  p.term = new_uv_handle<uv_signal_t>();
  uv_signal_init(&p.loop, p.term);
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p.term), &p);
  uv_signal_start(p.term, [](uv_signal_t* s, int) {
    finish(static_cast<StreamPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(s))));
  }, SIGTERM);
  if (up_at_once) stream_up(&p);

  uv_run_enhance(&p.loop, [](void* arg) {
    auto* peer = static_cast<StreamPeer*>(arg);
    if (peer->in) std::fclose(peer->in);
    if (peer->out) std::fclose(peer->out);
  }, &p);
  return 0;
}
