// The P2P library stand-in's own side: the hello a client sends on its loopback socket, the client
// used by p2ptunnel-client and the tests, and the control the FIFO tmp/p2ptunnel.ctl offers.
//
// A session is one TCP connection to 127.0.0.1:listen_port. The client sends its hello (all integers
// little-endian):
//   0 "P2PH"   4 mode (u8)   5 NAT type (u8)   6 tunnel version (u32)
//   10 authentication data present (u8)   11 authentication length (i32)
//   15 the authentication data: the length's bytes when present and the length is positive
// and the stand-in answers with the session callback's result (i32) and closes on a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravon/unique_fd.h"

namespace p2ptunnel {

constexpr size_t kHelloHeader = 15;
constexpr int32_t kMaxAuthData = 4096;
// The two authentication fields: the user name at 0, the password at 64.
constexpr size_t kAuthField = 64;

struct Hello {
  uint8_t mode = 2;
  uint8_t natType = 3;
  uint32_t version = 0x03020100;
  bool hasAuth = true;
  int32_t authLength = 0;
  std::string authData;  // authLength bytes when hasAuth and authLength > 0
};

std::vector<uint8_t> encodeHello(const Hello& h);
// The header's fields (authData still empty); nothing when it is not a hello.
std::optional<Hello> decodeHelloHeader(const uint8_t* header);

// A hello carrying a user name and a password in their 64-byte fields (each cut to 64 bytes, so a
// 64-byte value has no NUL in its field), or the first `authLength` bytes of those fields (padded
// with zeros beyond 128; 0 or less sends no bytes).
Hello credentialsHello(const std::string& user, const std::string& password,
                       std::optional<int32_t> authLength = std::nullopt);

struct ClientSession {
  std::optional<int32_t> result;  // the callback's answer; nothing when none came
  dravon::UniqueFd fd;            // still open: closing it ends an accepted session
};
// Connects to 127.0.0.1:`port`, sends `hello` and waits up to `timeout` for the answer.
ClientSession connectSession(int port, const Hello& hello,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One control line, as written to the FIFO:
//   status SID CODE    the status callback gets CODE for SID
//   lastio SID CODE    P2PTunnel_LastIOTime(SID) returns CODE until SID starts a new session
//   bufsize CODE       the next P2PTunnel_SetBufSize returns CODE
//   sid N              the next session gets id N
// False when the line is none of these.
bool control(const std::string& line);

// Stops the listener, the sessions and the control thread, joins them and forgets every setting and
// callback (for tests that run the server in-process more than once). No callback runs afterwards.
void shutdown();

// The port the stand-in listens on (0 until a start succeeded).
int listenPort();

}  // namespace p2ptunnel
