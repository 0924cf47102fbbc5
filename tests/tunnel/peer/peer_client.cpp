// velmor-peer client: the kit's client role (the phone's side) reaching a host through a control
// server and serving one port mapping through the tunnel.
//   velmor-peer client --sid SID --id ID --control IP:PORT [--timeout MS] --map L:R...
//                      [--allow PORT]... [--local-ip IP]... [--config DIR] [--relay IP:PORT]
//                      [--kit-version X.Y.Z] [--log-level L]
//   velmor-peer client --sid SID --rendezvous NAME [--rendezvous-port P] [--control-port P] [--ca FILE]
//                      [--timeout MS] --map L:R... [--allow PORT]... [--local-ip IP]... [--config DIR]
// --id is the client's tunnel server id; with --rendezvous the kit API asks the rendezvous server
// NAME (HTTPS, trusting --ca) for the control server and makes the id itself (printed as
// "id <client id>"), with client.json in --config (default the current folder). Each --map
// listens on 127.0.0.1:L and forwards to the host's port R; --allow replaces the service ports
// the client opens for mappings the host makes; --local-ip replaces the machine's addresses;
// --config reads client.json in DIR; --relay is the relay server the client names in its connect
// request and both sides use; --kit-version is the version announced (a major below 4 also keeps
// this side on the reduced TCP over a punched UDP path, as an older phone kit does); --log-level
// prints the kit's log lines up to level L (0 to 6). Prints
// "result <code>", "map <code>" once the mappings are made (the first failure's code) and
// "down <server id>" when the tunnel goes; runs until SIGTERM or SIGINT, or until the tunnel is down.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conn_client.h"
#include "conn_invoker.h"
#include "control_records.h"
#include "instance_param.h"
#include "p2p_proxy.h"
#include "peer_modes.h"
#include "peer_util.h"

namespace {

using namespace velmor;

std::atomic<bool> tunnel_down{false};
std::atomic<int32_t> map_result{kClientNoTunnel};

void on_disconnect(void*, const TunnelInfo* info) {
  std::printf("down %s\n", info->m_strP2PServerID);
  tunnel_down = true;
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "velmor-peer client: %s\nusage: velmor-peer client --sid SID --id ID --control IP:PORT "
               "[--timeout MS] --map L:R... [--allow PORT]... [--local-ip IP]... [--config DIR] [--relay IP:PORT] "
               "[--kit-version X.Y.Z] [--log-level L]\n"
               "       velmor-peer client --sid SID --rendezvous NAME [--rendezvous-port P] [--control-port P] "
               "[--ca FILE] [--timeout MS] --map L:R... [--allow PORT]... [--local-ip IP]... [--config DIR]\n",
               why.c_str());
  return 2;
}

using Maps = std::vector<std::pair<uint16_t, uint16_t>>;

// Through the kit API: the rendezvous server names the control server.
int run_through_rendezvous(const std::string& sid, const std::string& name, const ConnInvokerSettings& settings,
                           const std::string& config, long timeout, const Maps& maps) {
  ConnInvoker_SetSettings(settings);
  ConnInvoker_setConfigPath((config.empty() ? std::string("./") : config + "/").c_str());
  P2PResultValue result =
      ConnInvoker_StartConnClient(sid.c_str(), name.c_str(), static_cast<int32_t>(timeout), on_disconnect, nullptr);
  std::printf("result %d\n", result.code);
  std::printf("id %s\n", result.text);
  if (result.code != 0) return 1;
  // 108 may come before the local set-up is done: map once the tunnel exists (bounded).
  int32_t r = kClientNoTunnel;
  for (int i = 0; i < 200 && r == kClientNoTunnel && !tunnel_down; ++i) {
    for (const auto& m : maps) {
      r = ConnInvoker_AddClientPortMapping(result.text, m.first, m.second).code;
      if (r != 0) break;
    }
    if (r == kClientNoTunnel) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("map %d\n", r);
  if (r == 0) wait_stop_signal([] { return tunnel_down.load(); });
  ConnInvoker_StopConnClient(result.text);
  return r == 0 ? 0 : 1;
}

}  // namespace

int run_client(int argc, char** argv) {
  std::string id, rendezvous;
  ConnInvokerSettings settings;
  SharedOptions o;
  Maps maps;
  const std::string error = parse_options(
      argc, argv, kOptSid | kOptControl | kOptRelay | kOptTimeout | kOptAllow | kOptLocalIP | kOptConfig | kOptLogLevel,
      &o, [&](const std::string& opt, const std::string& value) -> std::optional<std::string> {
        if (opt == "--id") {
          id = value;
        } else if (opt == "--map") {
          uint16_t local, remote;
          if (!parse_port_pair(value, &local, &remote)) return "bad --map";
          maps.emplace_back(local, remote);
        } else if (opt == "--rendezvous") {
          rendezvous = value;
        } else if (opt == "--rendezvous-port") {
          if (!parse_port(value, &settings.rendezvousPort)) return "bad --rendezvous-port";
        } else if (opt == "--control-port") {
          if (!parse_port(value, &settings.controlPort)) return "bad --control-port";
        } else if (opt == "--ca") {
          settings.caFile = value;
        } else if (opt == "--kit-version") {
          unsigned a, b, c;
          char tail;
          if (std::sscanf(value.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || value.size() > 31)
            return "bad --kit-version";
          SetKitVersion(value);
        } else {
          return std::nullopt;
        }
        return "";
      });
  if (!error.empty()) return usage(error);
  if (!rendezvous.empty()) {
    if (o.sid.empty() || maps.empty() || o.timeout < 0 || o.timeout > INT32_MAX)
      return usage("--sid, --rendezvous and --map are required");
    if (!o.allowed.empty()) SetProxyAllowedPorts(o.allowed);
    settings.localIPs = o.locals;
    start_printing();
    block_stop_signals();
    return run_through_rendezvous(o.sid, rendezvous, settings, o.config, o.timeout, maps);
  }
  if (o.sid.empty() || id.empty() || !o.control || maps.empty() || o.timeout < 0 || o.timeout > INT32_MAX)
    return usage("--sid, --id, --control and --map are required");
  if (!o.config.empty() && !read_role_config(o.config + "/client.json", false))
    return usage("cannot read the configuration in " + o.config);
  if (!o.allowed.empty()) SetProxyAllowedPorts(o.allowed);
  start_printing();
  block_stop_signals();

  auto params = alloc_CConnInstanceParam();
  SetConnClientParam(params.get(), o.sid, id, getInetAddressIP(o.control.get()), getInetAddressPort(o.control.get()),
                     o.relay ? getInetAddressIP(o.relay.get()) : "", o.relay ? getInetAddressPort(o.relay.get()) : 0);
  CConnClient* c = alloc_CConnClient(std::move(params));
  if (!c) return 1;
  c->localIPs = o.locals;
  P2PResultValue result;
  StartConnClient(&result, c, static_cast<uint32_t>(o.timeout), on_disconnect, nullptr, nullptr);
  std::printf("result %d\n", result.code);
  if (result.code == 0) {
    // 108 may come before the local set-up is done: map once the tunnel exists (bounded).
    for (int i = 0; i < 200 && map_result == kClientNoTunnel && !tunnel_down; ++i) {
      PostToConnClient(c, [maps](CConnClient* client) {
        if (!client->tunnel || map_result != kClientNoTunnel) return;
        int32_t r = -1;
        for (const auto& m : maps) {
          AddClientPortMapping(&r, client, m.first, m.second);
          if (r != 0) break;
        }
        map_result = r;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("map %d\n", map_result.load());
    if (map_result == 0) wait_stop_signal([] { return tunnel_down.load(); });
  }
  Stop_ConnClient(c);
  free_CConnClient(c);
  return result.code == 0 && map_result == 0 ? 0 : 1;
}
