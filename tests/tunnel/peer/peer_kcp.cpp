// velmor-peer kcp: one KCP client, the far end of a KCP link under test (options in peer_stream.h).
// KCP has no handshake: the link is up at once.
#include "kcp_client.h"
#include "peer_modes.h"
#include "peer_stream.h"

int run_kcp(int argc, char** argv) {
  StreamOptions o;
  if (const int rc = parse_stream_options("kcp", argc, argv, {}, &o)) return rc;
  return run_stream_peer(
      "kcp", o,
      [](StreamPeer*, uv_loop_t* loop, velmor::CUDPClient* udp, const StreamOptions& opt) -> velmor::BaseReliableClient* {
        return velmor::alloc_KCPClient(loop, udp, opt.peer.get());
      },
      true);
}
