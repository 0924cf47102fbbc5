// velmorm2m, the tunnel agent: registers the gateway as a tunnel host with the rendezvous service,
// keeps the list of open tunnels and supervises the host (restart on a lost control link or a
// failed online check). The program's main hands its arguments to sample_MainEntry; tests run it
// in-process with an injected clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tunnel_info.h"

namespace velmor {

// -1 running, 1 a restart of the host is wanted, -2 a stop is wanted (never left once set).
extern std::atomic<int32_t> reconnectflag;

// The SIGINT handler: only asks for the stop.
void CtrlHandler(int);

// The whole program: options, start-up, the 10 s supervision loop on dravon::Clock, the end steps.
// Returns -1 on a usage error, 0 otherwise.
int sample_MainEntry(int argc, char** argv);

// The kit's host callbacks (the host's loop thread): a new tunnel joins the list; a notification
// "1, " or "2, " asks for a restart, "3, Client C disconnect to Host S" removes tunnel S.
void connectCB(void* context, const TunnelInfo* info);
void notifyCB(void* context, const char* text);
void clientDisconnectCB(const char* text);

// Copies of the open tunnels' records (under the list's mutex).
std::vector<TunnelInfo> AgentTunnels();

// "time ...\n  m_strP2PClientID= ..." as printed for a new tunnel.
std::string printTunnelInfo(const TunnelInfo* info);
// Local time as "%2d-%2d %2d:%02d:%02d " (month, day, hour, minute, second).
std::string currentDateTime();

// The agent's settings, read from <root>/etc/velmorm2m.conf and handed to the kit.
void LoadAgentSettings();

}  // namespace velmor
