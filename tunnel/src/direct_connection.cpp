// The direct TCP connector. Runs on the tunnel's loop thread; nothing is locked.
#include "direct_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base_packet.h"
#include "kit_util.h"
#include "p2p_param.h"
#include "write_log.h"

namespace velmor {
namespace {

std::atomic<uint32_t> address_limit{16};
std::atomic<DirectPortDraw> port_draw{[] { return GetRandomPort(8192, 65535); }};
constexpr int kListenPortDraws = 8;

// Binds an outgoing client to a local address and a drawn port. The port matters to no one, so one
// that is already taken is left to the kernel to choose on the same address: the attempt is not lost.
// The socket is bound directly because libuv reports a taken address only at the connect.
void bind_local(CTCPClient* client, const std::string& ip) {
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(getHandle(client)), &fd) != 0) return;
  for (uint16_t port : {port_draw.load()(), uint16_t{0}}) {
    auto at = alloc_InetAddressByIPPort(ip.c_str(), port);
    if (!at || ::bind(fd, AsSocketddress(at.get()), getInetAddressLength(at.get())) == 0) return;
    const int error = errno;
    WriteLog(2, "[HandleDirConnPacket] cannot bind %s: %s", printIPAddress(at.get()), std::strerror(error));
    if (error != EADDRINUSE) return;
  }
}

// A dotted IPv4 address and a decimal port from 1 to 65535, "ip:port".
bool parse_address(const std::string& token, std::string* ip, uint16_t* port) {
  auto parts = StringToken(token, ':');
  if (parts.size() != 2) return false;
  struct in_addr addr;
  if (::inet_pton(AF_INET, parts[0].c_str(), &addr) != 1) return false;
  const std::string& p = parts[1];
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned long value = std::strtoul(p.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *ip = parts[0];
  *port = static_cast<uint16_t>(value);
  return true;
}

void send_text(CDirectConnection* c, uint32_t command, const std::string& text) {
  SendBasePacket(c->server.get(), command, static_cast<uint32_t>(text.size() + 1), text.c_str());
}

// Hands a connection to the set-up; the callee owns it from here.
void hand_over(CDirectConnection* c, CTCPClient* client) {
  if (c->callback(c->user, ReliableClientPtr(client), 1)) WriteLog(3, "Force use DirectTCP\n");
}

std::string peer_ip_of(CTCPClient* client) {
  auto peer = getPeerAddress(client);
  return peer ? peer->ip : std::string();
}

void on_outgoing_connected(void* context, CTCPClient* client) {
  auto* c = static_cast<CDirectConnection*>(context);
  CTCPClient* won = nullptr;
  for (auto& attempts : c->outgoing)
    for (auto& attempt : attempts)
      if (attempt.get() == client) won = attempt.release();
  if (!won) return;
  c->outgoing.clear();
  hand_over(c, won);
}

void on_incoming(void* context, CTCPClient* client, uint16_t) {
  auto* c = static_cast<CDirectConnection*>(context);
  TCPClientPtr accepted(client);
  if (!c->peerListed) {
    if (c->held.size() >= kMaxHeldIncoming) {
      WriteLog(1, "[CDirectConnection] connection from %s closed: %zu already wait for the peer's addresses",
               peer_ip_of(client).c_str(), c->held.size());
      return;
    }
    c->held.push_back(std::move(accepted));
    return;
  }
  const std::string ip = peer_ip_of(client);
  if (!c->peerIPs.count(ip)) {
    WriteLog(1, "[CDirectConnection] connection from %s closed: not an address of the peer", ip.c_str());
    return;
  }
  hand_over(c, accepted.release());
}

// The peer's addresses are known: held connections from them are handed over, the others closed.
void release_held(CDirectConnection* c) {
  auto held = std::move(c->held);
  c->held.clear();
  for (auto& client : held) {
    if (!client) continue;
    const std::string ip = peer_ip_of(client.get());
    if (c->peerIPs.count(ip))
      hand_over(c, client.release());
    else
      WriteLog(1, "[CDirectConnection] connection from %s closed: not an address of the peer", ip.c_str());
  }
}

void send_dir_conn(void* context) {
  auto* c = static_cast<CDirectConnection*>(context);
  std::string payload = c->ownId + ";" + c->peerId;
  const std::string listed = GetListenedAddressList(c);
  if (!listed.empty()) payload += ";" + listed;
  send_text(c, CMD_CONN_DIR_CONN, payload);
  WriteLog(3, "[OnConnected][-->] init CMD_CONN_DIR_CONN payload=%s", payload.c_str());
}

void on_server_connected(void* context, CTCPClient*) {
  auto* c = static_cast<CDirectConnection*>(context);
  if (c->connecting) {
    c->retry.reset(alloc_timer(c->loop));
    if (!c->retry) return;
    setTimerCB(c->retry.get(), send_dir_conn, c);
    timer_start(c->retry.get(), 0, 200);
    return;
  }
  std::string payload = c->ownId;
  const std::string listed = GetListenedAddressList(c);
  if (!listed.empty()) payload += ";" + listed;
  send_text(c, CMD_CONN_REG_ADDR, payload);
  WriteLog(3, "[RegAddrReq][-->] init CMD_CONN_REG_ADDR payload=%s", payload.c_str());
}

// A server link that ends leaves the connector idle.
void on_server_closed(void* context, BaseReliableClient*) {
  auto* c = static_cast<CDirectConnection*>(context);
  if (c->retry) timer_stop(c->retry.get());
}

void on_server_packet(void* context, BaseReliableClient*, CBasePacket* packet) {
  auto* c = static_cast<CDirectConnection*>(context);
  const uint32_t command = GetPktCommandID(packet);
  auto text = [packet] {
    const char* data = reinterpret_cast<const char*>(GetPktData(packet));
    return data ? std::string(data, strnlen(data, GetPktLength(packet))) : std::string();
  };
  const int id = static_cast<int>(command);
  switch (command) {
    case CMD_CONN_REG_ADDR_RSP:
      WriteLog(3, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP ok rsp packet cmdID = %d", id);
      break;
    case CMD_CONN_REG_ADDR_FAIL_RSP:
      WriteLog(0, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP fail rsp packet cmdID = %d", id);
      break;
    case CMD_CONN_DIR_CONN_FORWARD:
      WriteLog(3, "[DealWithRecvRegAddrRsp][<--] recv CMD_CONN_DIR_CONN_FORWARD ok cmdID = %d", id);
      HandleDirConnPacket(c, command, text());
      break;
    case CMD_CONN_DIR_CONN_RSP:
      if (c->retry) timer_stop(c->retry.get());
      WriteLog(3, "[DealWithRecvDirConnRsp][<--] recv CMD_CONN_DIR_CONN_RSP ok cmdid = %d", id);
      HandleDirConnPacket(c, command, text());
      break;
    case CMD_CONN_DIR_CONN_FAIL_RSP:
      WriteLog(0, "[DealWithRecvDirConnRsp][<--] recv a CMD_CONN_DIR_CONN_FAIL_RSP cmdid = %d", id);
      break;
    default:
      WriteLog(1, "[DealWithRecvDirConnRsp][<--] recv unknown packet cmdid = %d", id);
      break;
  }
}

void start_server_link(CDirectConnection* c, const InetAddress* server, void* user, ReliableClientReadyCB callback) {
  c->user = user;
  c->callback = callback;
  c->server.reset(createNewTCPClient(c->loop, 1));
  if (!c->server) return;
  setOnConnectCB(c->server.get(), on_server_connected, c);
  setPacketHandler(c->server.get(), on_server_packet, c);
  setDisconnectCB(c->server.get(), on_server_closed, c);
  ConnectUV(c->server.get(), server);
}

}  // namespace

void SetDirectPortDraw(DirectPortDraw draw) {
  port_draw.store(draw ? draw : [] { return GetRandomPort(8192, 65535); });
}

void SetDirectAddressLimit(uint32_t count) { address_limit.store(count, std::memory_order_relaxed); }
uint32_t GetDirectAddressLimit() { return address_limit.load(std::memory_order_relaxed); }

CDirectConnection* alloc_CDirectConnection(uv_loop_t* loop, void* owner,
                                           const std::optional<std::vector<std::string>>& localIPs) {
  try {
    auto c = std::make_unique<CDirectConnection>();
    c->loop = loop;
    c->owner = owner;
    c->localIPs = localIPs;
    const auto locals = GetInstanceLocalIPList(localIPs);
    // One port for every address; a port some other socket holds is drawn again, so that the
    // addresses listed are ours.
    for (int draw = 0; draw < kListenPortDraws; ++draw) {
      c->listeners.clear();
      c->listeners.reserve(10);
      const uint16_t port = port_draw.load()();
      bool all = true;
      for (const auto& ip : locals) {
        ListenerPtr listener(alloc_CTCPListener());
        auto at = alloc_InetAddressByIPPort(ip.c_str(), port);
        if (!listener || !at) return nullptr;
        setAcceptCallback(listener.get(), on_incoming, c.get());
        if (!InitListenerUV(listener.get(), loop, at.get())) {
          WriteLog(1, "[CDirectConnection] cannot listen on %s", printIPAddress(at.get()));
          all = false;
        }
        c->listeners.push_back(std::move(listener));
      }
      if (all) break;
    }
    return c.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void free_CDirectConnection(CDirectConnection* connection) { delete connection; }

void DTCPXListen(CDirectConnection* c, const std::string& ownId, const InetAddress* server, void* user,
                 ReliableClientReadyCB callback) {
  c->ownId = ownId;
  c->connecting = false;
  start_server_link(c, server, user, callback);
}

void DTCPXConnect(CDirectConnection* c, const std::string& ownId, const std::string& peerId, const InetAddress* server,
                  void* user, ReliableClientReadyCB callback) {
  c->ownId = ownId;
  c->peerId = peerId;
  c->user = user;
  c->callback = callback;
  c->connecting = true;
  if (c->listeners.empty()) return;
  start_server_link(c, server, user, callback);
}

std::string GetListenedAddressList(const CDirectConnection* c) {
  std::string out;
  for (const auto& l : c->listeners) {
    if (!out.empty()) out += ';';
    out += GetIPPortString(l.get());
  }
  return out;
}

void HandleDirConnPacket(CDirectConnection* c, uint32_t command, const std::string& payload) {
  const bool forward = command == CMD_CONN_DIR_CONN_FORWARD;
  auto tokens = StringToken(payload, ';');
  if (tokens.size() < (forward ? 3u : 2u)) {
    WriteLog(1, "[HandleDirConnPacket] peerid=%s but no listened ip list on peer.", tokens[0].c_str());
    return;
  }
  WriteLog(1, "[HandleDirConnPacket] peerid=%s myid=%s get listened ip list on peer.", tokens[0].c_str(),
           forward ? tokens[1].c_str() : c->ownId.c_str());
  const auto locals = GetInstanceLocalIPList(c->localIPs);
  const size_t first = forward ? 2 : 1;
  const size_t limit = GetDirectAddressLimit();
  if (tokens.size() - first > limit)
    WriteLog(1, "[HandleDirConnPacket] %zu addresses beyond the first %zu skipped", tokens.size() - first - limit, limit);
  for (size_t i = first; i < tokens.size() && i - first < limit; ++i) {
    std::string ip;
    uint16_t port;
    if (!parse_address(tokens[i], &ip, &port)) {
      WriteLog(1, "[HandleDirConnPacket] address \"%s\" skipped", tokens[i].c_str());
      continue;
    }
    c->peerIPs.insert(ip);
    auto to = alloc_InetAddressByIPPort(ip.c_str(), port);
    if (!to) continue;
    c->outgoing.emplace_back();
    auto& attempts = c->outgoing.back();
    for (const auto& local : locals) {
      TCPClientPtr client(createNewTCPClient(c->loop, 1));
      if (!client) continue;
      bind_local(client.get(), local);
      setOnConnectCB(client.get(), on_outgoing_connected, c);
      ConnectUV(client.get(), to.get());
      attempts.push_back(std::move(client));
    }
  }
  c->peerListed = true;
  release_held(c);
}

}  // namespace velmor
