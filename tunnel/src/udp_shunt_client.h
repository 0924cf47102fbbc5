// The UDP hole-punching connector's client of the UDP shunt server and its ping of the peer: it
// registers this side's public UDP addresses (848-byte ShuntInfo records to port 10243), the
// connecting role asks for the peer by id, the server's notification names the peer's addresses,
// and every peer socket pings every one of them; the first socket on which the probe (listening
// role) or its answer (connecting role) arrives is the punched path. Runs on the tunnel's loop
// thread. The ping's pauses are loop timers (the pace queue below), never sleeps on the loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <uv.h>
#include <vector>

#include "inet_address.h"
#include "kit_timer.h"
#include "udp_client.h"

namespace velmor {

struct CSTUNUDP;

constexpr size_t kShuntInfoSize = 848;
constexpr uint16_t kUDPShuntServerPort = 10243;

enum ShuntCommand : int32_t {
  SHUNT_CMD_REGISTER = 500,
  SHUNT_CMD_REGISTER_RSP = 501,
  SHUNT_CMD_REGISTER_PEER_ID_NOT_EXIST = 503,
  SHUNT_CMD_DEREGISTER = 504,
  CLIENT_STATUS_SHUNT_NOTIFY = -234,
};

// Byte offsets of ShuntInfo (32-bit little-endian words, NUL-padded texts).
namespace shunt {
constexpr size_t kCommand = 0;
constexpr size_t kOwnId = 4, kIdWidth = 255;
constexpr size_t kPeerId = 259;
constexpr size_t kPublicIP = 514, kPublicIPWidth = 32;
constexpr size_t kServerWord = 548;
constexpr size_t kReserved = 552;
constexpr size_t kCount = 556;
constexpr size_t kTypes = 560, kTypesWidth = 32;
constexpr size_t kAddrs = 592, kAddrsWidth = 256;
}  // namespace shunt

using ShuntInfo = std::array<uint8_t, kShuntInfoSize>;

int32_t ShuntField(const ShuntInfo& record, size_t offset);
void SetShuntField(ShuntInfo& record, size_t offset, int32_t value);
std::string ShuntText(const ShuntInfo& record, size_t offset, size_t width);
// Replaces the text field (zero-padded, cut to the width).
void SetShuntText(ShuntInfo& record, size_t offset, size_t width, const std::string& text);

// The ping's texts: the opening datagram, and the probe and answer that both ends of every tunnel
// (the phone's kit too) must agree on. Kit settings, set before any tunnel starts.
constexpr char kPingOpening[] = "SCOUT";
constexpr size_t kPingOpeningLength = sizeof kPingOpening;  // with its NUL
constexpr size_t kPeerStringLength = 20;
using PeerString = std::array<char, kPeerStringLength>;
// Both exactly 20 bytes and different; false (nothing changed) otherwise.
bool SetPeerStrings(const PeerString& probe, const PeerString& answer);
PeerString GetPeerStringA();  // the probe
PeerString GetPeerStringB();  // the answer
void ResetPeerStrings();

constexpr uint64_t kShuntSendIntervalMs = 200;
constexpr uint64_t kPingIntervalMs = 1000;
constexpr int32_t kPingTicks = 5;
constexpr uint64_t kOpeningPauseMs = 50;
constexpr uint64_t kProbePauseMs = 200;
constexpr int kOpeningTTLs[] = {3, 4, 5};
constexpr int kProbeTTL = 64;

// One step of the ping's paced sends: a pause, or one send from the socket of a peer record.
constexpr size_t kTakenSocketStep = static_cast<size_t>(-1);
struct PingStep {
  uint64_t pauseMs = 0;  // non-zero: a pause, nothing else
  size_t record = 0;     // or kTakenSocketStep: the taken socket
  int ttl = 0;
  std::unique_ptr<InetAddress> target;
  std::vector<uint8_t> data;
};

struct CUDPShuntClient {
  int32_t state = 0;  // 1 registering, 2 querying, 3 waiting for the notification, 4 pinging, 5 done
  ShuntInfo regInfo{};
  ShuntInfo deregInfo{};
  CUDPClient* shuntSocket = nullptr;  // a peer record's
  CUDPClient* takenSocket = nullptr;  // out of its record; owned here until handed to a stream
  std::unique_ptr<InetAddress> server;
  std::string ownId;
  std::string peerId;
  std::string ownPublicIP;
  int32_t connecting = 0;
  std::string wantedPeerId;
  CSTUNUDP* owner = nullptr;
  uv_loop_t* loop = nullptr;
  int32_t pingTick = 0;
  TimerPtr pingTimer;
  TimerPtr sendTimer;
  int32_t sendCount = 0;
  std::vector<std::unique_ptr<InetAddress>> targets;
  // The ping's sends and pauses in order, run by the pace timer.
  std::deque<PingStep> pace;
  TimerPtr paceTimer;
  bool pausing = false;  // the pace timer is waiting out a pause
};

CUDPShuntClient* alloc_CUDPShuntClient();
// Frees the timers, the strings, the targets and a taken socket that no stream took.
void free_CUDPShuntClient(CUDPShuntClient* client);
void setXConnectPeerString(CUDPShuntClient* client, const std::string& peerId);
void InitUDPShuntClient(CUDPShuntClient* client, CSTUNUDP* owner, const std::string& shuntIP,
                        const std::string& ownId, int32_t connecting, uv_loop_t* loop);
void SendShuntInfoToServer(CUDPShuntClient* client);
void RegUDPShuntServer(CUDPShuntClient* client, const std::string& peerId);
// The shunt socket's receive callback (context: the client).
void UDPShuntC_OnReceiveData(void* client, const char* bytes, ssize_t count, const struct sockaddr* from);
void ParsePeerAddrs(CUDPShuntClient* client, const ShuntInfo& record);
void UDPShuntC_PingPeer(CUDPShuntClient* client);
void UDPShuntC_PingPeerCB(void* client);
void OnPrePingPeerRecv(void* client, CUDPClient* socket, const InetAddress* local, const InetAddress* from);
void OnPingPeerRecv(void* client, const char* bytes, ssize_t count, const struct sockaddr* from);
// Runs the queued ping steps up to the next pause, which it waits out on the pace timer.
void RunPingSends(CUDPShuntClient* client);
// Drops the pending ping steps.
void StopPingSends(CUDPShuntClient* client);

struct UDPShuntClientDeleter {
  void operator()(CUDPShuntClient* c) const { free_CUDPShuntClient(c); }
};

}  // namespace velmor
