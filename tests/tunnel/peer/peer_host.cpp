// velmor-peer host: the kit's host role against a control server, as the gateway's agent runs it.
//   velmor-peer host --sid SID --control IP:PORT [--timeout MS] [--map L:R] [--allow PORT]...
//                    [--local-ip IP]... [--config DIR] [--log-level L]
// --map maps 127.0.0.1:L on the host to the client's port R for every tunnel that comes up;
// --allow replaces the service ports the host opens for its clients; --local-ip replaces the
// machine's addresses; --config reads host.json in DIR; --log-level prints the kit's log lines up to
// level L (0 to 6). Prints "result <code>", then
// "tunnel <type> <client id> <server id> <peer>" per tunnel and "notify <text>" per notification
// (and "map <code>" for each --map); runs until SIGTERM or SIGINT, or until the server is lost.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "conn_host.h"
#include "instance_param.h"
#include "p2p_proxy.h"
#include "peer_modes.h"
#include "peer_util.h"

namespace {

using namespace velmor;

struct HostPeer {
  uint16_t mapLocal = 0;
  uint16_t mapRemote = 0;
  CConnHost* host = nullptr;
};

std::atomic<bool> server_lost{false};

void on_tunnel(void* context, const TunnelInfo* info) {
  auto* p = static_cast<HostPeer*>(context);
  std::printf("tunnel %u %s %s %s\n", info->m_nP2PType, info->m_strP2PClientID, info->m_strP2PServerID,
              info->m_strPeerAddress);
  if (p->mapLocal) {
    int32_t r = -1;
    AddPortMapping(&r, p->host, info->m_strP2PServerID, p->mapLocal, p->mapRemote);
    std::printf("map %d\n", r);
  }
}

void on_notify(void*, const char* text) {
  std::printf("notify %s\n", text);
  if (text[0] == '1' || text[0] == '2') server_lost = true;
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "velmor-peer host: %s\nusage: velmor-peer host --sid SID --control IP:PORT [--timeout MS] [--map L:R] "
               "[--allow PORT]... [--local-ip IP]... [--config DIR] [--log-level L]\n",
               why.c_str());
  return 2;
}

}  // namespace

int run_host(int argc, char** argv) {
  SharedOptions o;
  HostPeer p;
  const std::string error = parse_options(
      argc, argv, kOptSid | kOptControl | kOptTimeout | kOptAllow | kOptLocalIP | kOptConfig | kOptLogLevel, &o,
      [&p](const std::string& opt, const std::string& value) -> std::optional<std::string> {
        if (opt != "--map") return std::nullopt;
        return parse_port_pair(value, &p.mapLocal, &p.mapRemote) ? "" : "bad --map";
      });
  if (!error.empty()) return usage(error);
  if (o.sid.empty() || !o.control || o.timeout < 0 || o.timeout > INT32_MAX)
    return usage("--sid and --control are required");
  if (!o.config.empty() && !read_role_config(o.config + "/host.json", true))
    return usage("cannot read the configuration in " + o.config);
  if (!o.allowed.empty()) SetProxyAllowedPorts(o.allowed);
  start_printing();
  block_stop_signals();

  auto params = alloc_CConnInstanceParam();
  SetConnHostParam(params.get(), o.sid, getInetAddressIP(o.control.get()), getInetAddressPort(o.control.get()));
  p.host = alloc_CConnHost(std::move(params), on_tunnel, on_notify, &p);
  if (!p.host) return 1;
  p.host->localIPs = o.locals;
  P2PResultValue result;
  StartConnHost(&result, p.host, static_cast<uint32_t>(o.timeout));
  std::printf("result %d\n", result.code);
  if (result.code == 0) wait_stop_signal([] { return server_lost.load(); });
  Stop_ConnHost(p.host);
  free_CConnHost(p.host);
  return result.code == 0 ? 0 : 1;
}
