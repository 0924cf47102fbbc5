// The tunnel-information service: a unix stream socket ("/tmp/velmor.sock" under the root) on
// which local programs ask which tunnels are open, which tunnel serves a local port, and have a
// tunnel closed; length-prefixed JSON. Also the agent's unix-socket helpers and the audio socket.
// Nothing in the agent starts the service. Threads: the accept thread and one detached thread per
// client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tunnel_info.h"

namespace velmor {

// Board paths; each resolves under the root prefix.
constexpr const char* kTunnelInfoSocketPath = "/tmp/velmor.sock";
constexpr const char* kAudioSocketPath = "/tmp/velmor_audio.sock";

// Socket, or -1 (no socket), -2 (bind), -3 (listen). The socket file is mode 0600.
int unix_socket_listen(const char* path);
// Socket, or -1 (accept failed), -2 (the client's bound path cannot be examined; closed). Hands
// out the owner of the client's path when `uid` is given and removes that file.
int unix_socket_accept(int listenfd, uid_t* uid);
// Binds its own end to "/tmp/scktmp%05d" (process id) and connects: socket, or -1, -2, -4.
int unix_socket_conn(const char* path);
int unix_socket_close(int fd);
// 1 when all `n` bytes went out, else 0.
int send_all(int fd, const void* data, size_t n);

struct TunnelInfoServiceSettings {
  uint32_t maxLength = 64 * 1024;  // a longer length prefix closes the connection without reply
  std::chrono::milliseconds wait{5000};
};
void SetTunnelInfoServiceSettings(const TunnelInfoServiceSettings& settings);

// Test seams: the tunnel of a local port, the open tunnels, a tunnel's close. nullptr restores the
// kit's calls for the service's SID and the agent's list.
struct TunnelInfoSource {
  std::function<TunnelInfo(uint16_t port)> byPort;
  std::function<std::vector<TunnelInfo>()> list;
  std::function<void(const std::string& id)> close;
};
void SetTunnelInfoSource(const TunnelInfoSource& source);

// `path` null: "/tmp/velmor.sock". 1 on success, 0 when the socket cannot be made.
int TunnelInfoService_Start(const char* path, const char* sid);
void TunnelInfoService_Stop();

int audioSocketOpen();
void audioSocketClose();

}  // namespace velmor
