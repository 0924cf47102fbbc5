// UDP NAT detection for one socket of the UDP hole-punching connector: the fixed 420-byte record
// sent to the detection servers from the connector's own socket (so the mapping measured is the one
// the ping and the stream use), the type probe, and the report of the public address and NAT type
// to the connector. In the type probe the query goes out again every 500 ms until the type is
// known or the connector's detection completes, as a lost query or answer would otherwise leave the
// record unfinished for good.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit_timer.h"
#include "udp_client.h"

namespace velmor {

struct CSTUNUDP;

constexpr size_t kUDPDetectRecordSize = 420;
constexpr uint16_t kUDPDetectServerPort = 10240;
constexpr uint16_t kUDPDetectProbePortA = 10241;
constexpr uint16_t kUDPDetectProbePortB = 10242;
constexpr uint64_t kUDPDetectQueryRepeatMs = 500;

// Byte offsets of the record's fields (32-bit little-endian words, NUL-padded texts).
namespace udpdetect {
constexpr size_t kCommand = 0;
constexpr size_t kName = 4, kNameWidth = 255;
constexpr size_t kLocalIP = 259, kLocalIPWidth = 33;
constexpr size_t kLocalPort = 292;
constexpr size_t kNATType = 296;
constexpr size_t kBehind = 300;
constexpr size_t kReserved = 304;
constexpr size_t kPublicIP = 308, kPublicIPWidth = 32;
constexpr size_t kPublicPort = 340;
constexpr size_t kServer1Port = 344;
constexpr size_t kServer1IP = 348, kServer1IPWidth = 32;
constexpr size_t kServer2IP = 380, kServer2IPWidth = 32;
constexpr size_t kProbePortA = 412;
constexpr size_t kProbePortB = 416;
constexpr uint32_t kCommandQuery = 0;
constexpr uint32_t kCommandRequest = 1;
}  // namespace udpdetect

using UDPDetectRecord = std::array<uint8_t, kUDPDetectRecordSize>;

struct CUDPNATDetectClient {
  CSTUNUDP* owner = nullptr;
  int32_t phase = 0;  // 0 basic request, 1 type probe
  UDPDetectRecord record{};
  CUDPClient* socket = nullptr;  // the owner's
  std::string server1;
  std::string server2;
  std::string name;
  int32_t index = 0;
  // Phase 1: sends the query again while the type is unknown, the client still hears the socket and
  // the owner still waits for it.
  TimerPtr queryTimer;
};

CUDPNATDetectClient* alloc_CUDPNATDetectClient(int32_t index);
void free_CUDPNATDetectClient(CUDPNATDetectClient* client);
// Fills the record and becomes the socket's receive callback.
void InitUDPDetectClient(CUDPNATDetectClient* client, CSTUNUDP* owner, const std::string& server1,
                         const std::string& server2, const std::string& name, CUDPClient* socket);
// Phase 0: the record three times to server 1 (its address read from the record).
void SendBasicDetectNetwork(CUDPNATDetectClient* client);
// Phase 1: three copies to each probe destination, then one query to server 1, repeated every
// 500 ms until an answer carries the type.
void ProbeNATUDPType(CUDPNATDetectClient* client);
// Ends the query repeats (the owner's detection completed); an answer still without the type
// sends one more query, without repeats.
void StopUDPDetectQueries(CUDPNATDetectClient* client);
// The socket's receive callback (context: the client); only 420-byte datagrams count.
void UDPDetect_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr* from);

// Field access of a record.
int32_t UDPDetectField(const UDPDetectRecord& record, size_t offset);
void SetUDPDetectField(UDPDetectRecord& record, size_t offset, int32_t value);
std::string UDPDetectText(const UDPDetectRecord& record, size_t offset, size_t width);

struct UDPNATDetectClientDeleter {
  void operator()(CUDPNATDetectClient* c) const { free_CUDPNATDetectClient(c); }
};

}  // namespace velmor
