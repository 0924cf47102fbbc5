// velmor-peer lwtcp: one reduced-TCP client, the far end of a reduced-TCP link under test, or one
// end of a link through the impairment relay or the TUN bridge (options in peer_stream.h, plus
// --role). The connecting role connects right after creating the client, before the loop runs; the
// listening role waits for the peer's SYN. "up" is printed when the handshake is done.
#include <cstdio>

#include "lwtcp_client.h"
#include "peer_modes.h"
#include "peer_stream.h"

namespace {

void on_up(StreamPeer* p) {
  std::printf("up\n");
  stream_up(p);
}

}  // namespace

int run_lwtcp(int argc, char** argv) {
  StreamOptions o;
  if (const int rc = parse_stream_options("lwtcp", argc, argv, {"connect", "listen"}, &o)) return rc;
  const bool listen = o.role == "listen";
  return run_stream_peer(
      "lwtcp", o,
      listen ? [](StreamPeer* p, uv_loop_t* loop, velmor::CUDPClient* udp,
                  const StreamOptions& opt) -> velmor::BaseReliableClient* {
        velmor::LWTCPClient* c = velmor::alloc_LWTCPClient(loop, udp, opt.peer.get());
        if (!c) return nullptr;
        velmor::LWTCPClient_Listen(c);
        velmor::LWTCPClient_setAcceptCallback(
            c, [](void* ctx, velmor::LWTCPClient*, velmor::tcp_err_t) { on_up(static_cast<StreamPeer*>(ctx)); }, p);
        return c;
      }
             : [](StreamPeer* p, uv_loop_t* loop, velmor::CUDPClient* udp,
                  const StreamOptions& opt) -> velmor::BaseReliableClient* {
        velmor::LWTCPClient* c = velmor::alloc_LWTCPClient(loop, udp, opt.peer.get());
        if (!c) return nullptr;
        velmor::LWTCPClient_setOnConnectCB(c, [](void* ctx, velmor::LWTCPClient*) { on_up(static_cast<StreamPeer*>(ctx)); }, p);
        if (velmor::LWTCPClient_Connect(c, opt.peer.get()) != velmor::TCP_OK) {
          velmor::free_LWTCPClient(c);
          return nullptr;
        }
        return c;
      },
      false);
}
