// The kit's questions to the rendezvous server (HTTPS with JSON bodies, on the caller's thread) and
// the ids under which clients and hosts know a tunnel. The URL keeps the server's name, so its
// certificate is checked against that name, while libcurl connects to the address resolved for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

// Where the rendezvous server is and how it is trusted.
struct RendezvousServer {
  std::string name;     // host name (or address text) the certificate must match
  std::string address;  // IPv4 text it resolved to
  uint16_t port = 443;
  std::string caFile;  // trusted CAs; "" = the system store
};

// The growable reply buffer: data always ends in a NUL that size does not count.
struct HttpBuffer {
  char* data = nullptr;
  uint32_t size = 0;
};

bool http_buffer_init(HttpBuffer* b);
void http_buffer_free(HttpBuffer* b);
// libcurl body sink: appends and answers the bytes taken, 0 (abort) when the buffer cannot grow.
size_t http_write_cb(const char* bytes, size_t itemSize, size_t count, void* buffer);

// POST `body` (sent whole) as application/json to https://name[:port]`path`; the libcurl result,
// 0 also when no handle could be made. `status` receives the HTTP status; an answer of 400 or more
// fails the transfer. Bounded by a 10 s time-out.
int HttpPostJson(const RendezvousServer& server, const std::string& path, int32_t* status, const std::string& body,
                 HttpBuffer* reply);

// "woxip,relayip,errno" (at most 63 characters); "" without a usable reply.
std::string getRelayServerIP(const RendezvousServer& server, const std::string& id, const std::string& role);
// The reply's "errno"; "" without a usable reply.
std::string setDeviceInfo(const RendezvousServer& server, const std::string& id, const std::string& deviceType,
                          const std::string& deviceName, const std::string& serialNum,
                          const std::string& hardwareVersion, const std::string& softwareVersion,
                          const std::string& kitVersion);
// The reply's "VelmorVersion"; "" without a usable reply.
std::string getHostVersion(const RendezvousServer& server, const std::string& id);

// SID + "_ctok_" + token + "#" + three digits 000..255 drawn from /dev/urandom.
std::string GenP2PServerID(const std::string& sid, const std::string& token);
// id + "_p2pclient".
std::string GenP2PClientID(const std::string& id);
// Copies `source` with its NUL into a field of `size` bytes, cut to fit.
void SetUUIDString(char* dest, size_t size, const char* source);

// A value from 0 to bound-1 drawn from /dev/urandom (ids and tokens that must not be guessed).
uint32_t UrandomBelow(uint32_t bound);

}  // namespace velmor
