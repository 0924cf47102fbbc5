// peertunneld: the tunnel server on the vendor P2P library. It logs the gateway in with its device
// UID, decides on every connecting session by user name and password, and keeps the table of the
// session ids in use. Messages go to standard output, one flushed line each; no log library.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "dravon/clock.h"
#include "p2ptunnel_api.h"

namespace peertunnel {

constexpr int kMaxSessions = 20;
constexpr int kBufSize = 5120000;
constexpr int kNoInternet = -41;
constexpr int kNoAuthData = -777;
constexpr int kWrongCredentials = -888;
constexpr int kRetryPasses = 15;
constexpr size_t kUidLength = 20;
constexpr size_t kFieldSize = 64;  // the user name and password fields, NUL included
// The user argument of both callbacks.
extern const char kCallbackArg[];

struct UserInfo {
  std::string username;
  std::string password;
  std::string deviceName;
};

// The server's state: set by run() before the library calls back, read by the callbacks on the
// library's threads. The session table is changed, and checked by the loop, only under gSID_Lock,
// which is never held across a library call.
struct TunnelServer {
  char gUID[kUidLength + 1] = {};
  UserInfo userInfo;
  std::mutex gSID_Lock;
  int gSID_Used[kMaxSessions] = {};
  time_t gSID_StartTime[kMaxSessions] = {};
  std::atomic<dravon::Clock*> clock{&dravon::Clock::get()};
  std::atomic<FILE*> out{stdout};  // where the lines go (tests catch them in a file)

  // Back to the state at start (for tests that run the server again).
  void reset();
};
extern TunnelServer gServer;

int TunnelSessionInfoCB(const P2PTunnelSessionInfo* info, void* arg);
void TunnelStatusCB(int status, int sid, void* arg);
// Ends session *(int*)arg after a random delay of 0 to 59 seconds; frees arg. Nothing starts it.
void* DelayCloseThread(void* arg);

// Everything the program does: argument checks, start-up and the one-second loop, which runs until
// an unrecoverable start error (or, for tests, until *stop is set). Returns the exit status.
int run(int argc, char** argv, dravon::Clock& clock, const std::atomic<bool>* stop = nullptr);

// One pass of the loop: the start retry when due, then the last-I/O query of every id in use.
// False when a retry failed fatally.
bool loopPass(int& lastStart, int& counter);

}  // namespace peertunnel
