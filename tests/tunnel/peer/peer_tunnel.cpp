// velmor-peer tunnel: one side of a tunnel set-up through the direct-connection server, then the
// tunnel's data frames.
//   velmor-peer tunnel --role connect|listen --id ID [--peer ID] --direct IP:PORT --timeout MS --mask M
//                      [--local-ip IP]... [--config DIR] [--send ID:SEQ:DIR:FROM:TO:TEXT]
//                      [--relay IP:PORT] [--tcp-detect IP1,IP2 --tcp-shunt IP [--target-nic N]]
//                      [--udp-detect IP1,IP2 --udp-shunt IP [--udp-stream qtcp|lwip]] [--log-level L]
// --mask sets the connection-type setting and, connecting, the peer's mask; --relay is the relay
// server; --tcp-detect names the two TCP NAT-detection servers and --tcp-shunt the TCP shunt server
// of hole punching, --target-nic the peer's NIC count (default 1); --udp-detect and --udp-shunt name
// the UDP NAT-detection servers and the UDP shunt server of UDP hole punching, --udp-stream its
// stream (default lwip); --log-level prints the kit's log lines up to level L (0 to 6); --config
// reads host.json (connect) or client.json (listen) in DIR first; --local-ip replaces the machine's
// addresses. Prints "up <type> <peer address>" or "failed" (exit 1), sends the one frame of --send,
// prints "frame <id> <seq> <dir> <from> <to> <payload hex>" per data frame received and "down" when
// the transport ends; exits 0 then or on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../hex.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "instance_param.h"
#include "kit_util.h"
#include "peer_modes.h"
#include "peer_util.h"
#include "uv_helpers.h"
#include "write_log.h"

namespace {

using namespace velmor;

struct Frame {
  CPacketDataHeader header;
  std::string text;
};

struct TunnelPeer {
  uv_loop_t loop;
  ConnTunnelClient* initiator = nullptr;
  ConnTunnelServer* answerer = nullptr;
  ConnTunnel* tunnel = nullptr;
  uv_signal_t* signals[2] = {};
  std::optional<Frame> send;
  int status = 0;
};

void finish(TunnelPeer* p, int status) {
  p->status = status;
  free_ConnTunnelClient(p->initiator);
  p->initiator = nullptr;
  free_ConnTunnelServer(p->answerer);
  p->answerer = nullptr;
  free_ConnTunnel(p->tunnel);
  p->tunnel = nullptr;
  for (auto*& s : p->signals) {
    uv_close_handle(s);
    s = nullptr;
  }
}

void on_data(void*, const CPacketDataHeader* h, const uint8_t* payload, size_t length) {
  std::string hex = payload ? tohex(payload, length) : std::string();
  std::printf("frame %u %d %u %u %u%s%s\n", h->requestId, h->sequence, h->direction, h->fromPort, h->toPort,
              hex.empty() ? "" : " ", hex.c_str());
}

void on_down(void* context, BaseReliableClient*) {
  std::printf("down\n");
  finish(static_cast<TunnelPeer*>(context), 0);
}

// The set-up completed: it becomes the tunnel.
void up(TunnelPeer* p, ConnTunnelBase* setup) {
  p->tunnel = alloc_ConnTunnel(&p->loop, setup);
  if (!p->tunnel) {
    std::printf("failed\n");
    finish(p, 1);
    return;
  }
  const TunnelInfo* info = GetConnTunnelInfomation(p->tunnel);
  std::printf("up %u %s\n", info->m_nP2PType, info->m_strPeerAddress);
  setDealWithPacketDataCB(p->tunnel, on_data, p);
  setConnDisconnectCB(p->tunnel, on_down, p);
  if (p->send)
    SendRawDataByTunnel(p->tunnel, p->send->header, reinterpret_cast<const uint8_t*>(p->send->text.data()),
                        p->send->text.size());
}

void connected(void* user, ConnTunnelClient* t, const uint8_t*) {
  auto* p = static_cast<TunnelPeer*>(user);
  up(p, t);
  free_ConnTunnelClient(t);
  p->initiator = nullptr;
}

void answered(void* user, ConnTunnelServer* t) {
  auto* p = static_cast<TunnelPeer*>(user);
  up(p, t);
  free_ConnTunnelServer(t);
  p->answerer = nullptr;
}

void failed(TunnelPeer* p) {
  std::printf("failed\n");
  finish(p, 1);
}

// ID:SEQ:DIR:FROM:TO:TEXT, the text taken as it is (colons included).
std::optional<Frame> parse_send(const std::string& value) {
  auto parts = StringToken(value, ':');
  if (parts.size() < 6) return std::nullopt;
  long long n[5];
  for (int i = 0; i < 5; ++i) {
    char* end = nullptr;
    n[i] = std::strtoll(parts[i].c_str(), &end, 10);
    if (parts[i].empty() || *end) return std::nullopt;
  }
  if (n[0] < 0 || n[0] > UINT32_MAX || n[1] < INT32_MIN || n[1] > INT32_MAX) return std::nullopt;
  for (int i = 2; i < 5; ++i)
    if (n[i] < 0 || n[i] > UINT16_MAX) return std::nullopt;
  Frame f;
  f.header = {static_cast<uint32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<uint16_t>(n[2]),
              static_cast<uint16_t>(n[3]), static_cast<uint16_t>(n[4]), 0};
  const size_t skip = parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + parts[4].size() + 5;
  f.text = value.substr(skip);
  return f;
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "velmor-peer tunnel: %s\nusage: velmor-peer tunnel --role connect|listen --id ID [--peer ID] "
               "--direct IP:PORT --timeout MS --mask M [--local-ip IP]... [--config DIR] "
               "[--send ID:SEQ:DIR:FROM:TO:TEXT] [--relay IP:PORT] [--tcp-detect IP1,IP2 --tcp-shunt IP "
               "[--target-nic N]] [--udp-detect IP1,IP2 --udp-shunt IP [--udp-stream qtcp|lwip]] [--log-level L]\n",
               why.c_str());
  return 2;
}

}  // namespace

int run_tunnel(int argc, char** argv) {
  std::string role, id, peer;
  std::unique_ptr<InetAddress> direct;
  std::string detect1, detect2, shunt;
  long mask = -1, targetNIC = 1;
  std::string udpDetect1, udpDetect2, udpShunt;
  uint32_t udpStream = kUDPProtocolLwip;
  SharedOptions o;
  o.timeout = -1;
  TunnelPeer p;
  // "IP1,IP2", two addresses.
  const auto two_ips = [](const std::string& value, std::string* first, std::string* second) {
    auto two = StringToken(value, ',');
    if (two.size() != 2 || !parse_ip_port(two[0] + ":1") || !parse_ip_port(two[1] + ":1")) return false;
    *first = two[0];
    *second = two[1];
    return true;
  };
  const std::string error = parse_options(
      argc, argv, kOptRelay | kOptTimeout | kOptLocalIP | kOptConfig | kOptLogLevel, &o,
      [&](const std::string& opt, const std::string& value) -> std::optional<std::string> {
        if (opt == "--role") {
          role = value;
        } else if (opt == "--id") {
          id = value;
        } else if (opt == "--peer") {
          peer = value;
        } else if (opt == "--direct") {
          if (!(direct = parse_ip_port(value))) return "bad --direct";
        } else if (opt == "--mask") {
          mask = std::strtol(value.c_str(), nullptr, 10);
        } else if (opt == "--tcp-detect") {
          if (!two_ips(value, &detect1, &detect2)) return "bad --tcp-detect";
        } else if (opt == "--tcp-shunt") {
          if (!parse_ip_port(value + ":1")) return "bad --tcp-shunt";
          shunt = value;
        } else if (opt == "--target-nic") {
          char* end = nullptr;
          targetNIC = std::strtol(value.c_str(), &end, 10);
          if (value.empty() || *end || targetNIC < 0 || targetNIC > UINT16_MAX) return "bad --target-nic";
        } else if (opt == "--send") {
          if (!(p.send = parse_send(value))) return "bad --send";
        } else if (opt == "--udp-detect") {
          if (!two_ips(value, &udpDetect1, &udpDetect2)) return "bad --udp-detect";
        } else if (opt == "--udp-shunt") {
          if (!parse_ip_port(value + ":1")) return "bad --udp-shunt";
          udpShunt = value;
        } else if (opt == "--udp-stream") {
          if (value != "qtcp" && value != "lwip") return "bad --udp-stream";
          udpStream = value == "qtcp" ? kUDPProtocolQtcp : kUDPProtocolLwip;
        } else {
          return std::nullopt;
        }
        return "";
      });
  if (!error.empty()) return usage(error);
  const bool connecting = role == "connect";
  if ((!connecting && role != "listen") || id.empty() || !direct || o.timeout < 0 || o.timeout > INT32_MAX ||
      mask < 0 || (connecting && peer.empty()))
    return usage("--role, --id, --direct, --timeout, --mask (and --peer to connect) are required");
  if (detect1.empty() != shunt.empty()) return usage("--tcp-detect and --tcp-shunt go together");
  if (!o.config.empty() && !read_role_config(o.config + (connecting ? "/host.json" : "/client.json"), connecting))
    return usage("cannot read the configuration in " + o.config);
  if (!Config_SetP2PConnectionTypeConfig(static_cast<int32_t>(mask))) return usage("bad --mask");
  start_printing();

  uv_loop_init(&p.loop);
  auto param = alloc_p2pparam();
  const std::string ip = getInetAddressIP(direct.get());
  const uint16_t port = getInetAddressPort(direct.get());
  const std::string relayIP = o.relay ? getInetAddressIP(o.relay.get()) : "";
  const uint16_t relayPort = o.relay ? getInetAddressPort(o.relay.get()) : 0;
  if (connecting) {
    SetP2PClientParam(param.get(), id, peer, shunt, detect1, detect2, udpShunt, udpDetect1, udpDetect2, ip, port, relayIP,
                      relayPort);
    param->PeerConnectionTypes = static_cast<uint32_t>(mask);
  } else {
    SetP2PServerParam(param.get(), id, shunt, detect1, detect2, udpShunt, udpDetect1, udpDetect2, ip, port, relayIP,
                      relayPort);
  }
  param->TargetNIC = static_cast<uint16_t>(targetNIC);
  param->LocalIPs = o.locals;
  param->UDPProtocolType = udpStream;
  if (connecting) {
    p.initiator = alloc_ConnTunnelClient(&p.loop, std::move(param));
    if (p.initiator)
      tryConnect(p.initiator, static_cast<int32_t>(o.timeout), connected,
                 [](void* user, ConnTunnelClient*, const uint8_t*) { failed(static_cast<TunnelPeer*>(user)); }, &p);
  } else {
    p.answerer = alloc_ConnTunnelServer(&p.loop, std::move(param), nullptr, nullptr);
    if (p.answerer)
      tryListen(p.answerer, static_cast<int32_t>(o.timeout), answered,
                [](void* user, ConnTunnelServer*) { failed(static_cast<TunnelPeer*>(user)); }, &p);
  }
  if (!p.initiator && !p.answerer) {
    std::fprintf(stderr, "velmor-peer tunnel: cannot create the set-up\n");
    return 1;
  }
  const int numbers[] = {SIGTERM, SIGINT};
  for (int i = 0; i < 2; ++i) {
    p.signals[i] = new_uv_handle<uv_signal_t>();
    uv_signal_init(&p.loop, p.signals[i]);
    uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(p.signals[i]), &p);
    uv_signal_start(p.signals[i], [](uv_signal_t* s, int) {
      finish(static_cast<TunnelPeer*>(getCustomData(reinterpret_cast<uv_handle_t*>(s))), 0);
    }, numbers[i]);
  }
  uv_run_enhance(&p.loop, [](void* arg) { finish(static_cast<TunnelPeer*>(arg), static_cast<TunnelPeer*>(arg)->status); }, &p);
  return p.status;
}
