// Fuzz target: a byte stream arrives, in reads of varying sizes, on a transport of a tunnel set-up
// (answering or initiating side, fixed Diffie-Hellman values), goes through the key-exchange
// handlers and, once the exchange completes, through the tunnel's packet handler. Every payload the
// tunnel delivers is sent back and must decrypt to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <string>

#include "base_packet.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "instance_param.h"
#include "recording_client.h"
#include "write_log.h"

namespace {

using namespace velmor;

struct Run {
  test::RecordingClient* transport = new test::RecordingClient;
  bool gone = false;  // the set-up dropped the transport
  ConnTunnelClient* initiator = nullptr;
  ConnTunnelServer* answerer = nullptr;
  ConnTunnelPtr tunnel;
  bool up = false;

  static void data(void* self, const CPacketDataHeader* h, const uint8_t* payload, size_t n) {
    auto* run = static_cast<Run*>(self);
    if (!payload && n) std::abort();
    // Sent back, the frame must read as this header and payload.
    test::RecordingClient reader;
    run->transport->sent.clear();
    SendRawDataByTunnel(run->tunnel.get(), *h, payload, n);
    dealwithIncomingData(&reader, reinterpret_cast<const uint8_t*>(run->transport->sent.data()), run->transport->sent.size());
    run->transport->sent.clear();
    if (reader.frames.size() != 1) std::abort();
    std::string frame = reader.frames[0].payload;
    const size_t body = frame.size() - kPacketDataHeaderSize;
    if (frame.size() < 32 || body % 16 != 0 || body <= n || body > n + 16) std::abort();
    auto* bytes = reinterpret_cast<uint8_t*>(&frame[0]);
    CPacketDataHeader back = translateFromNetwork(bytes);
    if (back.requestId != h->requestId || back.sequence != h->sequence || back.toPort != h->toPort) std::abort();
    Cipher_Decrypt(run->tunnel->cipher.get(), bytes + 16, bytes + 16, static_cast<int32_t>(body));
    if ((n && std::memcmp(bytes + 16, payload, n) != 0) || bytes[16 + body - 1] != body - n) std::abort();
  }
  void take(ConnTunnelBase* setup) {
    tunnel.reset(alloc_ConnTunnel(setup->loop, setup));
    if (!tunnel) std::abort();
    setDealWithPacketDataCB(tunnel.get(), data, this);
    up = true;
  }
};

uv_loop_t* the_loop() {
  static uv_loop_t* loop = [] {
    static uv_loop_t l;
    uv_loop_init(&l);
    s_nP2PLogLevel = -1;
    SetMaxFrameLength(4096);
    // Fixed values, so that a corpus file can hold a whole exchange and valid frames after it.
    json_t* host = json_loads(R"({"P2PProxy":{"G":"2147483647","P":"1073741789","a":"1234567891"}})", 0, nullptr);
    json_t* client = json_loads(R"({"P2PProxy":{"b":"987654321"}})", 0, nullptr);
    Host_parseJSONObject(host);
    Client_parseJSONObject(client);
    json_decref(host);
    json_decref(client);
    Config_SetP2PConnectionTypeConfig(0);
    return &l;
  }();
  return loop;
}

P2PParamPtr params() {
  auto p = alloc_p2pparam();
  SetP2PClientParam(p.get(), "fuzz_p2pclient", "fuzz", "", "", "", "", "", "", "127.0.0.1", 9, "", 0);
  p->LocalIPs = std::vector<std::string>{};
  return p;
}

}  // namespace

// Byte 0: bit 0 picks the initiating side. Byte 1: the read size (0: everything at once). Then the
// stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uv_loop_t* loop = the_loop();
  {
    Run run;
    run.transport->gone = &run.gone;
    if (data[0] & 1) {
      run.initiator = alloc_ConnTunnelClient(loop, params());
      tryConnect(run.initiator, 60000, [](void* self, ConnTunnelClient* t, const uint8_t*) {
        auto* r = static_cast<Run*>(self);
        r->take(t);
        free_ConnTunnelClient(t);
        r->initiator = nullptr;
      }, nullptr, &run);
      onReliableClientReady(run.initiator, ReliableClientPtr(run.transport), kConnDirectTCP);
    } else {
      run.answerer = alloc_ConnTunnelServer(loop, params(), nullptr, nullptr);
      tryListen(run.answerer, 60000, [](void* self, ConnTunnelServer* t) {
        auto* r = static_cast<Run*>(self);
        r->take(t);
        free_ConnTunnelServer(t);
        r->answerer = nullptr;
      }, nullptr, &run);
      onReliableClientReady(run.answerer, ReliableClientPtr(run.transport), kConnDirectTCP);
    }
    run.transport->sent.clear();
    const size_t step = data[1] ? data[1] : size;
    for (size_t at = 2; at < size && !run.gone && !run.transport->failed; at += step) {
      const size_t n = size - at < step ? size - at : step;
      dealwithIncomingData(run.transport, data + at, n);
    }
    free_ConnTunnelClient(run.initiator);
    free_ConnTunnelServer(run.answerer);
  }
  uv_run(loop, UV_RUN_NOWAIT);
  return 0;
}
