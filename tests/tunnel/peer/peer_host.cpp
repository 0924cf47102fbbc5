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
  std::string sid, config;
  std::unique_ptr<InetAddress> control;
  long timeout = 10000;
  std::optional<std::vector<std::string>> locals;
  std::vector<uint16_t> allowed;
  HostPeer p;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage("missing value or unknown option " + opt);
    const std::string value = argv[++i];
    if (opt == "--sid") {
      sid = value;
    } else if (opt == "--control") {
      if (!(control = parse_ip_port(value))) return usage("bad --control");
    } else if (opt == "--timeout") {
      timeout = std::strtol(value.c_str(), nullptr, 10);
    } else if (opt == "--map") {
      if (!parse_port_pair(value, &p.mapLocal, &p.mapRemote)) return usage("bad --map");
    } else if (opt == "--allow") {
      uint16_t port;
      if (!parse_port(value, &port)) return usage("bad --allow");
      allowed.push_back(port);
    } else if (opt == "--local-ip") {
      if (!parse_ip_port(value + ":1")) return usage("bad --local-ip");
      if (!locals) locals.emplace();
      locals->push_back(value);
    } else if (opt == "--config") {
      config = value;
    } else if (opt == "--log-level") {
      if (!set_log_level(value)) return usage("bad --log-level");
    } else {
      return usage("unknown option " + opt);
    }
  }
  if (sid.empty() || !control || timeout < 0 || timeout > INT32_MAX) return usage("--sid and --control are required");
  if (!config.empty() && !read_role_config(config + "/host.json", true))
    return usage("cannot read the configuration in " + config);
  if (!allowed.empty()) SetProxyAllowedPorts(allowed);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  block_stop_signals();

  auto params = alloc_CConnInstanceParam();
  SetConnHostParam(params.get(), sid, getInetAddressIP(control.get()), getInetAddressPort(control.get()));
  p.host = alloc_CConnHost(std::move(params), on_tunnel, on_notify, &p);
  if (!p.host) return 1;
  p.host->localIPs = locals;
  P2PResultValue result;
  StartConnHost(&result, p.host, static_cast<uint32_t>(timeout));
  std::printf("result %d\n", result.code);
  if (result.code == 0) wait_stop_signal([] { return server_lost.load(); });
  Stop_ConnHost(p.host);
  free_CConnHost(p.host);
  return result.code == 0 ? 0 : 1;
}
