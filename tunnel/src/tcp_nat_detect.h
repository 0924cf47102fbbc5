// TCP NAT detection for one local address: a link from local IP:R to detection server 1 learns the
// public address the NAT gives that port; when the server asks for it (nBehind), four short probe
// connections from one local port Q to the two servers' probe ports let the servers decide the NAT
// type, which the server link then fetches. The result goes to the owning hole-punching connector.
// Runs on the tunnel's loop thread; nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <uv.h>

#include "inet_address.h"
#include "tcp_client.h"

namespace velmor {

enum TCPNATDetectCommand : uint32_t {
  CMD_TCP_NAT_DETECT_REQ = 600,
  CMD_TCP_NAT_DETECT_RSP = 601,
  CMD_TCP_NAT_PROBE0 = 603,
  CMD_TCP_NAT_PROBE0_RSP = 604,
  CMD_TCP_NAT_PROBE1 = 606,
  CMD_TCP_NAT_PROBE1_RSP = 607,
  CMD_TCP_NAT_PROBE2 = 609,
  CMD_TCP_NAT_PROBE2_RSP = 610,
  CMD_TCP_NAT_PROBE3 = 612,
  CMD_TCP_NAT_PROBE3_RSP = 613,
  CMD_TCP_NAT_RESULT_REQ = 615,
  CMD_TCP_NAT_RESULT_RSP = 616,
};

constexpr uint16_t kTCPDetectPort = 10240;
constexpr uint16_t kTCPProbePortA = 10241;
constexpr uint16_t kTCPProbePortB = 10242;

// The detection record as exchanged in 601 and 616, at its byte offsets (little-endian).
constexpr size_t kNATRecordSize = 340;
constexpr size_t kNATRequestSize = 290;
constexpr size_t kNATNameOffset = 0, kNATNameSize = 255;
constexpr size_t kNATLocalIPOffset = 255, kNATLocalIPSize = 33;
constexpr size_t kNATLocalPortOffset = 288;
constexpr size_t kNATTypeOffset = 292;
constexpr size_t kNATBehindOffset = 296;
constexpr size_t kNATPublicIPOffset = 304, kNATPublicIPSize = 32;
constexpr size_t kNATPublicPortOffset = 336;

using NATRecord = std::array<uint8_t, kNATRecordSize>;

// The 290-byte request 600: name, local IP and local port, every other byte zero. Texts longer than
// their field are cut to leave the terminating NUL.
NATRecord PackNATRequest(const std::string& name, const std::string& localIP, uint16_t localPort);
// A 601 or 616 payload as the record: a shorter one is zero-filled, a longer one cut.
NATRecord CopyNATRecord(const uint8_t* payload, size_t length);
// Record fields; texts end at their NUL or at their field's width.
std::string NATRecordName(const NATRecord& r);
std::string NATRecordLocalIP(const NATRecord& r);
uint16_t NATRecordLocalPort(const NATRecord& r);
int32_t NATRecordType(const NATRecord& r);
int32_t NATRecordBehind(const NATRecord& r);
std::string NATRecordPublicIP(const NATRecord& r);
uint16_t NATRecordPublicPort(const NATRecord& r);

struct CSTUNTCPEx;

struct CTCPNATDetectClient {
  NATRecord record{};
  std::string localIP;
  std::string server1, server2;
  std::string name;
  uint16_t localBindPort = 0;
  int32_t stage = 0;
  uv_loop_t* loop = nullptr;
  TCPClientPtr server;
  TCPClientPtr probe;
  std::unique_ptr<InetAddress> localBind;
  CSTUNTCPEx* owner = nullptr;
  std::array<std::unique_ptr<InetAddress>, 4> targets;
  uint16_t probePort = 0;  // Q
  bool counted = false;    // the owner counted a report of this client
};

// Where the ports R and Q come from: GetRandomPort(8192, 65535) unless a test sets another draw
// (none: back to that). A drawn port already taken on the local address is drawn again, up to eight
// draws; when none can be bound the link is not started and the owner's timer goes on without it.
using NATPortDraw = uint16_t (*)();
void SetNATDetectPortDraw(NATPortDraw draw);

CTCPNATDetectClient* alloc_CTCPNATDetectClient(uv_loop_t* loop);
// Stores the arguments and starts at once: binds the server link to local IP and a random port R
// and connects it to server 1 port 10240.
void InitTCPDetectClient(CTCPNATDetectClient* client, CSTUNTCPEx* owner, const std::string& server1,
                         const std::string& server2, const std::string& name, const std::string& localIP);
uint16_t GetLocalBindPort(const CTCPNATDetectClient* client);
void free_CTCPNATDetectClient(CTCPNATDetectClient* client);

// One packet as the client's handler takes it from `link` (the server link or the probe link).
void HandleTCPDetectPacket(CTCPNATDetectClient* client, CTCPClient* link, uint32_t command, const uint8_t* payload,
                           uint32_t length);

struct NATDetectDeleter {
  void operator()(CTCPNATDetectClient* c) const { free_CTCPNATDetectClient(c); }
};
using NATDetectPtr = std::unique_ptr<CTCPNATDetectClient, NATDetectDeleter>;

}  // namespace velmor
