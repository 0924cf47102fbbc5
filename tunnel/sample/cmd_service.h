// The agent's local request service on 127.0.0.1:9001 (with -U): one framed JSON request and one
// reply per connection (owner proof, device description, pairing, RTSP information), and the
// owner check that has the kit close every tunnel whose owner does not prove itself within 5 s.
// Threads: the accept thread (also sweeps the owner-check list and drains the disconnect list),
// one detached thread per connection (at most the setting's number at once), the host's loop thread (addTunnelOwnerCheck), the main
// thread (start, stop).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmor {

struct CmdConfig;

struct CmdBuffer {
  std::string data;  // the payload; a request's text is followed by the zero byte c_str() gives
  uint32_t length() const { return static_cast<uint32_t>(data.size()); }
  bool set = false;
  // The request's connection: its peer port (the kit's source port towards 127.0.0.1).
  uint16_t peerPort = 0;
  // The options as they were when the service started; connection threads may outlive a stop.
  std::shared_ptr<const CmdConfig> config;
};

using CmdHandler = void (*)(const CmdBuffer& request, CmdBuffer* reply);

// The agent's option record (-U, -P, -p); written only while no accept thread runs.
struct CmdConfig {
  std::string SID;
  std::string user;
  std::string password;
  std::string rtspAccount;
  std::string rtspPassword;
  std::string pidPath;
};
extern CmdConfig cmd_config;

struct CmdServiceSettings {
  uint16_t port = 9001;
  // Largest payload taken; a longer announced length closes the connection without reply.
  uint32_t maxLength = 64 * 1024;
  // While the configured user name or password is empty, every proof is refused unless this is on.
  bool ownerAllowEmpty = false;
  // The wait for a connection's data and for room to send.
  std::chrono::milliseconds ioWait{10000};
  // How long a tunnel has to prove its owner, and how long a pairing waits for that proof.
  std::chrono::milliseconds ownerWindow{5000};
  // Connections served at once (each holds a thread for up to ioWait); more are closed at accept.
  uint32_t maxConnections = 16;
};
void SetCmdServiceSettings(const CmdServiceSettings& settings);
CmdServiceSettings GetCmdServiceSettings();

// 1 when started or already running, 0 on failure ("server start failed" with the system error).
int cmdServiceStart(CmdHandler handler, const char* sid);
void cmdServiceStop();
// The port the service listens on (the setting, or the one picked for port 0); 0 while stopped.
uint16_t CmdServicePort();
// Connections being served now (threads that have not ended yet, also after a stop).
uint32_t CmdServiceConnections();
// The SID given at start; "" while stopped.
std::string SID();
void cmd_config_free();

void addTunnelOwnerCheck(const char* id);
// True when `id` is not listed or was listed more than the window ago; a listed entry is removed.
bool bTunnelOwnerCheckTimeOut(const char* id);
void pushDisconnectList(const char* id);
// Whether `id` proved its owner (kept until the service stops).
bool TunnelOwnerProved(const std::string& id);
// Hears each proved tunnel (the agent lets the kit release its held connections).
void SetOwnerProvedHook(std::function<void(const std::string& id)> hook);

void velmor_cmd_process(const CmdBuffer& request, CmdBuffer* reply);
void setCmdResponse(CmdBuffer* reply, const char* text, size_t count);

// Test seam: the P2P server id of the tunnel whose connection to the service comes from local
// port `port` ("" when none); nullptr restores the kit's look-up for SID().
void SetTunnelIdByPort(std::function<std::string(uint16_t port)> lookup);
// Test seam: the close of a tunnel; nullptr restores ConnInvoker_StopHostConnectedClinet.
void SetTunnelCloser(std::function<void(const std::string& id)> closer);

// A byte ring (no caller): capacity at least 2, one byte always free.
struct ringbuf {
  std::string storage;
  size_t read = 0;
  size_t write = 0;
};
ringbuf* ringbuf_new(size_t capacity);
void ringbuf_free(ringbuf* r);
int ringbuf_write(ringbuf* r, const void* data, size_t n);
int ringbuf_read(ringbuf* r, void* out, size_t n);

}  // namespace velmor
