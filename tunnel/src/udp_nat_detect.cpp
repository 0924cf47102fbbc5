// The UDP NAT-detection client of one connector socket. Runs on the tunnel's loop thread; it owns
// its strings and the timer that repeats the type query.
#include "udp_nat_detect.h"

#include <cstring>
#include <new>

#include "base_packet.h"
#include "control_records.h"
#include "stun_udp.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace udpdetect;

void send_record(CUDPNATDetectClient* c, const std::string& ip, uint16_t port) {
  if (!c->socket) return;
  auto to = alloc_InetAddressByIPPort(ip.c_str(), port);
  if (to) SendUVUDP(c->socket, to.get(), c->record.data(), c->record.size());
}

// Server 1 as the record names it now: an answer that changes those fields moves the next query.
void send_to_server1(CUDPNATDetectClient* c) {
  send_record(c, UDPDetectText(c->record, kServer1IP, kServer1IPWidth),
              static_cast<uint16_t>(UDPDetectField(c->record, kServer1Port)));
}

// The query as last sent, while the type is unknown and the socket still delivers to this client
// (the shunt client takes the socket over after the detection; the ping may take it out).
void on_query_timer(void* context) {
  auto* c = static_cast<CUDPNATDetectClient*>(context);
  if (c->phase != 1 || !c->socket || c->socket->receiveContext != c ||
      UDPDetectField(c->record, kNATType) != -1) {
    StopUDPDetectQueries(c);
    return;
  }
  send_to_server1(c);
}

void start_queries(CUDPNATDetectClient* c) {
  if (!c->queryTimer) {
    if (!c->socket || !c->socket->handle) return;
    c->queryTimer.reset(alloc_timer(c->socket->handle->loop));
    if (!c->queryTimer) return;
    setTimerCB(c->queryTimer.get(), on_query_timer, c);
  }
  timer_start(c->queryTimer.get(), kUDPDetectQueryRepeatMs, kUDPDetectQueryRepeatMs);
}

void report(CUDPNATDetectClient* c) {
  StopUDPDetectQueries(c);
  continueAfterNATDetect(c->owner, UDPDetectText(c->record, kPublicIP, kPublicIPWidth),
                         static_cast<uint16_t>(UDPDetectField(c->record, kPublicPort)),
                         UDPDetectField(c->record, kNATType), c->index);
}

}  // namespace

int32_t UDPDetectField(const UDPDetectRecord& record, size_t offset) {
  return static_cast<int32_t>(load_le32(record.data() + offset));
}

void SetUDPDetectField(UDPDetectRecord& record, size_t offset, int32_t value) {
  store_le32(record.data() + offset, static_cast<uint32_t>(value));
}

std::string UDPDetectText(const UDPDetectRecord& record, size_t offset, size_t width) {
  return ReadTextField(record.data(), record.size(), offset, width);
}

CUDPNATDetectClient* alloc_CUDPNATDetectClient(int32_t index) {
  auto* c = new (std::nothrow) CUDPNATDetectClient;
  if (c) c->index = index;
  return c;
}

// The socket is the owner's, which detaches the client before it frees or gives away the socket.
void free_CUDPNATDetectClient(CUDPNATDetectClient* client) { delete client; }

void InitUDPDetectClient(CUDPNATDetectClient* c, CSTUNUDP* owner, const std::string& server1,
                         const std::string& server2, const std::string& name, CUDPClient* socket) {
  c->owner = owner;
  c->socket = socket;
  c->server1 = server1;
  c->server2 = server2;
  c->name = name;
  c->record.fill(0);
  SetUDPDetectField(c->record, kCommand, kCommandRequest);
  WriteTextField(c->record.data(), kName, kNameWidth, name);
  WriteTextField(c->record.data(), kLocalIP, kLocalIPWidth, getUDPAddrIP(socket));
  SetUDPDetectField(c->record, kLocalPort, getUDPAddrPort(socket));
  SetUDPDetectField(c->record, kNATType, -1);
  SetUDPDetectField(c->record, kBehind, -1);
  SetUDPDetectField(c->record, kReserved, -1);
  SetUDPDetectField(c->record, kPublicPort, -1);
  SetUDPDetectField(c->record, kServer1Port, kUDPDetectServerPort);
  WriteTextField(c->record.data(), kServer1IP, kServer1IPWidth, server1);
  WriteTextField(c->record.data(), kServer2IP, kServer2IPWidth, server2);
  SetUDPDetectField(c->record, kProbePortA, kUDPDetectProbePortA);
  SetUDPDetectField(c->record, kProbePortB, kUDPDetectProbePortB);
  setUDPReceiveCB(socket, UDPDetect_OnReceiveData, c);
  WriteLog(3, "[CUDPNATDetectClient][Init] ID=%s, local ipaddr=%s:%d ServerIP1=%s, ServerIP2=%s", name.c_str(),
           getUDPAddrIP(socket), getUDPAddrPort(socket), server1.c_str(), server2.c_str());
}

void SendBasicDetectNetwork(CUDPNATDetectClient* c) {
  c->phase = 0;
  for (int i = 0; i < 3; ++i) send_to_server1(c);
}

void ProbeNATUDPType(CUDPNATDetectClient* c) {
  c->phase = 1;
  const uint16_t portA = static_cast<uint16_t>(UDPDetectField(c->record, kProbePortA));
  const uint16_t portB = static_cast<uint16_t>(UDPDetectField(c->record, kProbePortB));
  const std::pair<const std::string*, uint16_t> destinations[] = {
      {&c->server1, portA}, {&c->server1, portB}, {&c->server2, portA}, {&c->server2, portB}};
  for (const auto& d : destinations)
    for (int i = 0; i < 3; ++i) send_record(c, *d.first, d.second);
  SetUDPDetectField(c->record, kCommand, kCommandQuery);
  send_to_server1(c);
  start_queries(c);
}

void StopUDPDetectQueries(CUDPNATDetectClient* c) {
  if (c->queryTimer) timer_stop(c->queryTimer.get());
}

void UDPDetect_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr*) {
  auto* c = static_cast<CUDPNATDetectClient*>(client);
  if (count != static_cast<ssize_t>(kUDPDetectRecordSize)) return;
  std::memcpy(c->record.data(), bytes, kUDPDetectRecordSize);
  if (c->phase == 0) {
    if (UDPDetectField(c->record, kBehind) != 0) ProbeNATUDPType(c);
    else report(c);
    return;
  }
  if (UDPDetectField(c->record, kNATType) == -1) {
    SetUDPDetectField(c->record, kCommand, kCommandQuery);
    send_to_server1(c);
    // The next repeat 500 ms after this query; none once the type was reported.
    if (c->queryTimer && c->queryTimer->active) start_queries(c);
    return;
  }
  report(c);
}

}  // namespace velmor
