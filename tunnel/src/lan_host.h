// The LAN discovery responder: a thread with a libuv loop of its own that answers encrypted
// discovery datagrams on UDP port 5004 with the host's SID and local time. CBonjour is the
// responder on one socket, CLanBase the loop, responder and SID, CLanHost the thread, the start
// hand-over and the one-second timer. Everything but start and stop runs on the LAN thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <uv.h>

#include "future.h"
#include "inet_address.h"
#include "kit_timer.h"
#include "p2p_result.h"
#include "udp_client.h"

namespace velmor {

constexpr uint16_t kDefaultLanPort = 5004;
// The port CLanHost_Start binds (the setting lan_port; tests pick another).
void SetLanPort(uint16_t port);
uint16_t GetLanPort();

struct CBonjour;
using BonjourNotifyCB = void (*)(CBonjour* responder, const char* message, const char* ip);

struct CBonjour {
  uv_loop_t* loop = nullptr;
  CUDPClient* udp = nullptr;  // owned
  std::string SID;
  uint16_t port = kDefaultLanPort;
  BonjourNotifyCB notify = nullptr;
  std::unique_ptr<InetAddress> lastSender;
};

struct CLanBase {
  uv_loop_t loop{};
  CBonjour* responder = nullptr;  // owned
  std::string SID;
};

struct CLanHost : CLanBase {
  future startResult;
  std::thread thread;
  timer* wakeTimer = nullptr;  // owned; the loop's one-second wake-up
  // The stop request: raised from any thread, seen by the loop at its next wake-up; `wake` makes
  // that wake-up immediate.
  std::atomic<bool> stopRequested{false};
  uv_async_t* wake = nullptr;
};

CBonjour* alloc_CBonjour(uv_loop_t* loop);
void free_CBonjour(CBonjour* responder);
void CBonjour_setPort(CBonjour* responder, uint16_t port);
void CBonjour_setNotify(CBonjour* responder, BonjourNotifyCB notify);
// Binds 0.0.0.0:port, reads, and runs the loop until it stops; returns what uv_run returned.
int CBonjour_XListen(CBonjour* responder, const char* sid);
void CBonjour_OnPreReceive(void* responder, CUDPClient* client, const InetAddress* local, const InetAddress* from);
void CBonjour_OnReceiveData(void* responder, const char* bytes, ssize_t count, const struct sockaddr* from);

void CLanBase_init(CLanBase* base);
void CLanBase_uninit(CLanBase* base);

CLanHost* alloc_CLanHost(const char* sid);
// Starts the LAN thread and waits for its start result (code 0).
P2PResultValue CLanHost_Start(P2PResultValue* result, CLanHost* host, BonjourNotifyCB notify);
// From any thread: asks the loop to stop and returns at once; `callback` runs with the host.
void CLanHost_Stop(CLanHost* host, void (*callback)(CLanHost*) = nullptr);
// Stops, waits for the LAN thread, closes the socket and the timer and frees everything.
void free_CLanHost(CLanHost* host);
void CLanHost_setNotify(CLanHost* host, BonjourNotifyCB notify);

// The discovery reply for `sid` at local time `when`.
std::string LanDiscoveryReply(const std::string& sid, std::time_t when);

}  // namespace velmor
