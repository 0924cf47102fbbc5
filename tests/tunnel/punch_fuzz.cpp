// Fuzz target: the answers of the TCP NAT-detection servers (601, 616 and anything else) and of the
// TCP shunt server (701) as the hole-punching connector reads them. The first byte picks the
// command and the peer NIC count, the rest is the payload. Nothing connects: the detect client has
// no probe targets, and the 701's targets are parsed and paired without punching.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stun_tcp.h"
#include "tcp_nat_detect.h"
#include "write_log.h"

namespace {

using namespace velmor;

struct Fixture {
  uv_loop_t loop;
  Fixture() { uv_loop_init(&loop); }
  ~Fixture() {
    uv_run(&loop, UV_RUN_NOWAIT);
    uv_loop_close(&loop);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  s_nP2PLogLevel = -1;
  Fixture f;
  {
    std::unique_ptr<CSTUNTCPEx, STUNTCPDeleter> owner(alloc_CSTUNTCPExWithOps(&f.loop, nullptr, STUNTCPOwnerOps{}));
    if (!owner) std::abort();
    const uint8_t pick = data[0];
    owner->nTargetNIC = static_cast<uint16_t>(1 + (pick >> 4) % 3);
    for (int k = 0; k < 4; ++k) {
      TCPPeerUtil p;
      std::snprintf(p.localIP, sizeof p.localIP, "127.0.0.1");
      std::snprintf(p.name, sizeof p.name, "me_%d%d", k / 2, k % 2);
      owner->peers.push_back(p);
    }
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;
    switch (pick & 0x0f) {
      case 0:
      case 1:
      case 2: {
        NATDetectPtr client(alloc_CTCPNATDetectClient(&f.loop));
        if (!client) std::abort();
        client->owner = owner.get();
        client->name = "me_01";
        const uint32_t commands[] = {CMD_TCP_NAT_DETECT_RSP, CMD_TCP_NAT_RESULT_RSP, 0};
        uint32_t command = commands[pick & 0x0f];
        if (command == 0) command = 600 + (length ? payload[0] % 20 : 0);
        HandleTCPDetectPacket(client.get(), client->server.get(), command, length ? payload : nullptr,
                              static_cast<uint32_t>(length));
        const NATRecord& r = client->record;
        if (NATRecordName(r).size() > kNATNameSize || NATRecordPublicIP(r).size() > kNATPublicIPSize ||
            NATRecordLocalIP(r).size() > kNATLocalIPSize)
          std::abort();
        for (const auto& p : owner->peers)
          if (strnlen(p.publicIP, sizeof p.publicIP) == sizeof p.publicIP) std::abort();
        // The registration text stays within its bounds whatever the records hold.
        if (ComposeRegShuntText(owner.get(), "me", "peer").size() > kShuntRequestMax) std::abort();
        break;
      }
      default: {
        const auto targets = ParseShuntTargets(std::string(reinterpret_cast<const char*>(payload), length));
        for (const auto& [peer, target] : PairShuntTargets(owner.get(), targets)) {
          if (peer >= owner->peers.size() || target >= targets.size() || targets[target].port == 0) std::abort();
          if (targets[target].ip.empty()) std::abort();
        }
        break;
      }
    }
  }
  return 0;
}
