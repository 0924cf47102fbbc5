// Connector type 1 of the tunnel set-up: each side listens on every local address at one random
// port and trades its listened addresses with the direct-connection server; each side then connects
// to every address the other side listed, from every local address. The first connection up, out or
// in, goes to the set-up as a reliable client. An incoming connection counts only when it comes from
// an address the peer listed; one that arrives before the list is held until it comes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <uv.h>
#include <vector>

#include "inet_address.h"
#include "kit_timer.h"
#include "reliable_client.h"
#include "tcp_client.h"

namespace velmor {

enum DirectCommand : uint32_t {
  CMD_CONN_REG_ADDR = 200,
  CMD_CONN_REG_ADDR_RSP = 201,
  CMD_CONN_REG_ADDR_FAIL_RSP = 202,
  CMD_CONN_DIR_CONN = 203,
  CMD_CONN_DIR_CONN_FORWARD = 204,
  CMD_CONN_DIR_CONN_RSP = 205,
  CMD_CONN_DIR_CONN_FAIL_RSP = 206,
};

// A connector hands over each client it connects: (user, client, connection type). Non-zero when
// the client was taken; a refused client has been freed by the callee.
using ReliableClientReadyCB = int (*)(void* user, ReliableClientPtr client, uint32_t type);

// Address answers carry at most this many addresses (default 16); the rest are skipped.
void SetDirectAddressLimit(uint32_t count);
uint32_t GetDirectAddressLimit();
// Where the listening port and the ports of outgoing connects come from: GetRandomPort(8192, 65535)
// unless a test sets another draw (none: back to that).
using DirectPortDraw = uint16_t (*)();
void SetDirectPortDraw(DirectPortDraw draw);
// Connections accepted before the peer's address list are held up to this many; more are closed.
constexpr size_t kMaxHeldIncoming = 8;

struct CDirectConnection {
  std::string ownId;
  std::string peerId;
  std::vector<ListenerPtr> listeners;
  std::vector<std::vector<TCPClientPtr>> outgoing;  // per address of an answer, per local address
  uv_loop_t* loop = nullptr;
  void* owner = nullptr;
  TCPClientPtr server;
  TimerPtr retry;
  void* user = nullptr;
  ReliableClientReadyCB callback = nullptr;
  bool connecting = false;
  std::optional<std::vector<std::string>> localIPs;
  std::set<std::string> peerIPs;    // addresses the peer listed in 204 or 205
  bool peerListed = false;
  std::vector<TCPClientPtr> held;   // accepted before the peer's list arrived
};

// Draws one port and listens on it at every local address (`localIPs`, or the machine's own); a
// port that another socket holds is drawn again. None when memory runs out.
CDirectConnection* alloc_CDirectConnection(uv_loop_t* loop, void* owner,
                                           const std::optional<std::vector<std::string>>& localIPs = std::nullopt);
void free_CDirectConnection(CDirectConnection* connection);

// Listening role: registers the listened addresses (200) once the server link is up.
void DTCPXListen(CDirectConnection* connection, const std::string& ownId, const InetAddress* server, void* user,
                 ReliableClientReadyCB callback);
// Connecting role: asks for the peer's addresses (203) at once and every 200 ms until answered.
// Nothing happens without a listener.
void DTCPXConnect(CDirectConnection* connection, const std::string& ownId, const std::string& peerId,
                  const InetAddress* server, void* user, ReliableClientReadyCB callback);

// "ip:port;ip:port..." of the listeners, in order.
std::string GetListenedAddressList(const CDirectConnection* connection);
// An address answer (204 or 205) and its payload text: starts the outgoing connects.
void HandleDirConnPacket(CDirectConnection* connection, uint32_t command, const std::string& payload);

struct DirectConnectionDeleter {
  void operator()(CDirectConnection* c) const { free_CDirectConnection(c); }
};
using DirectConnectionPtr = std::unique_ptr<CDirectConnection, DirectConnectionDeleter>;

}  // namespace velmor
