// The TCP NAT-detection client. A link is never closed from inside its own packet handler: the
// dispatcher still uses it after the handler returns, so closing and the next stage wait for the
// link's read-finished callback.
#include "tcp_nat_detect.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base_packet.h"
#include "kit_util.h"
#include "stun_tcp.h"
#include "write_log.h"

namespace velmor {
namespace {

std::atomic<NATPortDraw> port_draw{[] { return GetRandomPort(8192, 65535); }};
constexpr int kPortDraws = 8;

const uint32_t kProbeCommands[4] = {CMD_TCP_NAT_PROBE0, CMD_TCP_NAT_PROBE1, CMD_TCP_NAT_PROBE2, CMD_TCP_NAT_PROBE3};

std::string field_text(const NATRecord& r, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(r.data() + offset);
  return std::string(p, strnlen(p, width));
}

void put_text(NATRecord* r, size_t offset, size_t width, const std::string& text) {
  std::memcpy(r->data() + offset, text.data(), std::min(text.size(), width - 1));
}

// Binds `link` to ip:port. The socket is bound directly because libuv reports a taken address only
// at the connect, as a failed connection.
bool bind_port(CTCPClient* link, const std::string& ip, uint16_t port, int* error) {
  uv_os_fd_t fd;
  auto at = alloc_InetAddressByIPPort(ip.c_str(), port);
  *error = EINVAL;
  if (!at || uv_fileno(reinterpret_cast<uv_handle_t*>(getHandle(link)), &fd) != 0) return false;
  if (::bind(fd, AsSocketddress(at.get()), getInetAddressLength(at.get())) == 0) return true;
  *error = errno;
  WriteLog(2, "[TCPNATDetect] cannot bind %s: %s", printIPAddress(at.get()), std::strerror(*error));
  return false;
}

// Binds `link` to ip and a drawn port; a port already taken is drawn again. Returns the bound port,
// 0 when none could be bound.
uint16_t bind_drawn_port(CTCPClient* link, const std::string& ip) {
  for (int i = 0; i < kPortDraws; ++i) {
    const uint16_t port = port_draw.load()();
    int error = 0;
    if (bind_port(link, ip, port, &error)) return port;
    if (error != EADDRINUSE) break;
  }
  return 0;
}

void on_packet(void* context, BaseReliableClient* link, CBasePacket* packet) {
  HandleTCPDetectPacket(static_cast<CTCPNATDetectClient*>(context), static_cast<CTCPClient*>(link),
                        GetPktCommandID(packet), GetPktData(packet), GetPktLength(packet));
}

void report(CTCPNATDetectClient* c, int ok) {
  if (c->owner) NotifyNATResult(c->owner, ok, c);
}

void on_probe_connected(void* context, CTCPClient* link) {
  auto* c = static_cast<CTCPNATDetectClient*>(context);
  if (c->stage < 0 || c->stage > 3) return;
  SendBasePacket(link, kProbeCommands[c->stage], static_cast<uint32_t>(c->name.size()), c->name.data());
  ++c->stage;
}

// Stage 0 draws the probe port Q (again while taken); the later stages bind the same Q.
void start_stage(CTCPNATDetectClient* c) {
  c->probe.reset();
  if (c->stage < 0 || c->stage > 3 || !c->targets[static_cast<size_t>(c->stage)]) return;
  c->probe.reset(createNewTCPClient(c->loop, 1));
  if (!c->probe) return;
  int error = 0;
  if (c->stage == 0) {
    const uint16_t q = bind_drawn_port(c->probe.get(), c->localIP);
    if (q) c->probePort = c->localBindPort = q;
    if (!q) c->probe.reset();
  } else if (!bind_port(c->probe.get(), c->localIP, c->probePort, &error)) {
    c->probe.reset();
  }
  if (!c->probe) return;
  setOnConnectCB(c->probe.get(), on_probe_connected, c);
  setPacketHandler(c->probe.get(), on_packet, c);
  ConnectUV(c->probe.get(), c->targets[static_cast<size_t>(c->stage)].get());
}

// Read-finished callbacks of the link that carried a stage answer.
void next_stage_after_read(void* context) {
  auto* c = static_cast<CTCPNATDetectClient*>(context);
  if (c->probe) setReadFinishCB(c->probe.get(), nullptr, nullptr);
  if (c->server) setReadFinishCB(c->server.get(), nullptr, nullptr);
  start_stage(c);
}

void close_probe_after_read(void* context) {
  auto* c = static_cast<CTCPNATDetectClient*>(context);
  if (c->server) setReadFinishCB(c->server.get(), nullptr, nullptr);
  c->probe.reset();
}

void log_record(const NATRecord& r) {
  WriteLog(3, "[ProcessNatDetectInfo] local:%s:%d, public:%s:%d, nNATType:%d, nBehind:%d ",
           NATRecordLocalIP(r).c_str(), NATRecordLocalPort(r), NATRecordPublicIP(r).c_str(), NATRecordPublicPort(r),
           NATRecordType(r), NATRecordBehind(r));
}

void on_server_connected(void* context, CTCPClient* link) {
  auto* c = static_cast<CTCPNATDetectClient*>(context);
  const uint16_t port = c->localBind ? getInetAddressPort(c->localBind.get()) : 0;
  const NATRecord request = PackNATRequest(c->name, c->localIP, port);
  SendBasePacket(link, CMD_TCP_NAT_DETECT_REQ, kNATRequestSize, request.data());
  c->localBindPort = port;
}

}  // namespace

NATRecord PackNATRequest(const std::string& name, const std::string& localIP, uint16_t localPort) {
  NATRecord r{};
  put_text(&r, kNATNameOffset, kNATNameSize, name);
  put_text(&r, kNATLocalIPOffset, kNATLocalIPSize, localIP);
  store_le16(r.data() + kNATLocalPortOffset, localPort);
  return r;
}

NATRecord CopyNATRecord(const uint8_t* payload, size_t length) {
  NATRecord r{};
  if (payload) std::memcpy(r.data(), payload, std::min(length, r.size()));
  return r;
}

std::string NATRecordName(const NATRecord& r) { return field_text(r, kNATNameOffset, kNATNameSize); }
std::string NATRecordLocalIP(const NATRecord& r) { return field_text(r, kNATLocalIPOffset, kNATLocalIPSize); }
uint16_t NATRecordLocalPort(const NATRecord& r) { return load_le16(r.data() + kNATLocalPortOffset); }
int32_t NATRecordType(const NATRecord& r) { return static_cast<int32_t>(load_le32(r.data() + kNATTypeOffset)); }
int32_t NATRecordBehind(const NATRecord& r) { return static_cast<int32_t>(load_le32(r.data() + kNATBehindOffset)); }
std::string NATRecordPublicIP(const NATRecord& r) { return field_text(r, kNATPublicIPOffset, kNATPublicIPSize); }
uint16_t NATRecordPublicPort(const NATRecord& r) { return load_le16(r.data() + kNATPublicPortOffset); }

CTCPNATDetectClient* alloc_CTCPNATDetectClient(uv_loop_t* loop) {
  auto* c = new (std::nothrow) CTCPNATDetectClient;
  if (!c) return nullptr;
  c->loop = loop;
  c->server.reset(createNewTCPClient(loop, 1));
  if (!c->server) {
    delete c;
    return nullptr;
  }
  return c;
}

void InitTCPDetectClient(CTCPNATDetectClient* c, CSTUNTCPEx* owner, const std::string& server1,
                         const std::string& server2, const std::string& name, const std::string& localIP) {
  c->owner = owner;
  c->server1 = server1;
  c->server2 = server2;
  c->name = name;
  c->localIP = localIP;
  c->targets[0] = alloc_InetAddressByIPPort(server1.c_str(), kTCPProbePortA);
  c->targets[1] = alloc_InetAddressByIPPort(server1.c_str(), kTCPProbePortB);
  c->targets[2] = alloc_InetAddressByIPPort(server2.c_str(), kTCPProbePortA);
  c->targets[3] = alloc_InetAddressByIPPort(server2.c_str(), kTCPProbePortB);
  auto to = alloc_InetAddressByIPPort(server1.c_str(), kTCPDetectPort);
  if (!c->server || !to) return;
  const uint16_t port = bind_drawn_port(c->server.get(), localIP);
  if (!port) return;
  c->localBind = alloc_InetAddressByIPPort(localIP.c_str(), port);
  setOnConnectCB(c->server.get(), on_server_connected, c);
  setPacketHandler(c->server.get(), on_packet, c);
  ConnectUV(c->server.get(), to.get());
}

void SetNATDetectPortDraw(NATPortDraw draw) {
  port_draw.store(draw ? draw : [] { return GetRandomPort(8192, 65535); });
}

uint16_t GetLocalBindPort(const CTCPNATDetectClient* client) { return client->localBindPort; }

void free_CTCPNATDetectClient(CTCPNATDetectClient* client) { delete client; }

void HandleTCPDetectPacket(CTCPNATDetectClient* c, CTCPClient* link, uint32_t command, const uint8_t* payload,
                           uint32_t length) {
  switch (command) {
    case CMD_TCP_NAT_DETECT_RSP:
      c->record = CopyNATRecord(payload, length);
      log_record(c->record);
      if (NATRecordBehind(c->record) == 0) {
        report(c, 1);
        return;
      }
      c->stage = 0;
      start_stage(c);
      return;
    case CMD_TCP_NAT_PROBE0_RSP:
    case CMD_TCP_NAT_PROBE1_RSP:
    case CMD_TCP_NAT_PROBE2_RSP:
    case CMD_TCP_NAT_PROBE3_RSP:
      if (!link) return;
      if (c->stage != 4) {
        setReadFinishCB(link, next_stage_after_read, c);
        return;
      }
      setReadFinishCB(link, close_probe_after_read, c);
      if (c->server) SendBasePacket(c->server.get(), CMD_TCP_NAT_RESULT_REQ, static_cast<uint32_t>(c->name.size()),
                                    c->name.data());
      return;
    case CMD_TCP_NAT_RESULT_RSP:
      c->record = CopyNATRecord(payload, length);
      log_record(c->record);
      report(c, 1);
      return;
    default:
      report(c, 0);
      return;
  }
}

}  // namespace velmor
