// peertunneld's start-up, loop and callbacks. The library calls the callbacks on its own threads
// while the main thread runs the loop; see TunnelServer for what they share.
#include "peertunneld.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peertunnel {

const char kCallbackArg[] = "My arg Pass to call back function";
TunnelServer gServer;

namespace {

// One line on standard output, flushed at once (the output goes to a file or a pipe).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  FILE* out = gServer.out;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(out, format, ap);
  va_end(ap);
  std::fflush(out);
}

bool valid_sid(int sid) { return sid >= 0 && sid < kMaxSessions; }

// A 64-byte field of the client's authentication data: its text up to the NUL, which must lie
// within the field, the bytes after it read as zeros.
bool read_field(const unsigned char* field, char (&out)[kFieldSize]) {
  const void* nul = std::memchr(field, '\0', kFieldSize);
  if (!nul) return false;
  std::memset(out, 0, sizeof out);
  std::memcpy(out, field, static_cast<size_t>(static_cast<const unsigned char*>(nul) - field));
  return true;
}

// Compares two 64-byte slots in a time that does not depend on where they differ.
bool same_slot(const char (&a)[kFieldSize], const char (&b)[kFieldSize]) {
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < kFieldSize; ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void copy_slot(const std::string& text, char (&out)[kFieldSize]) {
  std::memset(out, 0, sizeof out);
  text.copy(out, kFieldSize - 1);
}

void wipe(char (&slot)[kFieldSize]) { explicit_bzero(slot, sizeof slot); }

void print_start_success() { say("P2PTunnelServer_Start Success, I can connected by Internet.\n"); }
void print_no_internet(int result) { say("No Internet, error[%d]!! Reconnect after 15sec...\n", result); }

// A check of the arguments: nothing but a clear line when one is out of its slot.
bool arguments_fit(char** argv) {
  if (std::strlen(argv[1]) != kUidLength) {
    say("The UID must be %zu characters, not %zu!!!\n", kUidLength, std::strlen(argv[1]));
    return false;
  }
  const char* names[] = {"user name", "password", "device name"};
  for (int i = 0; i < 3; ++i) {
    if (std::strlen(argv[2 + i]) >= kFieldSize) {
      say("The %s must be at most %zu characters!!!\n", names[i], kFieldSize - 1);
      return false;
    }
  }
  return true;
}

}  // namespace

void TunnelServer::reset() {
  std::lock_guard<std::mutex> g(gSID_Lock);
  std::memset(gUID, 0, sizeof gUID);
  userInfo = UserInfo{};
  std::memset(gSID_Used, 0, sizeof gSID_Used);
  std::memset(gSID_StartTime, 0, sizeof gSID_StartTime);
  clock = &dravon::Clock::get();
  out = stdout;
}

int TunnelSessionInfoCB(const P2PTunnelSessionInfo* info, void* arg) {
  char username[kFieldSize], password[kFieldSize], deviceName[kFieldSize];
  copy_slot(gServer.userInfo.username, username);
  copy_slot(gServer.userInfo.password, password);
  copy_slot(gServer.userInfo.deviceName, deviceName);
  const bool configured = username[0] != '\0' && password[0] != '\0';

  say("TunnelSessionInfoCB trigger\n");
  if (arg) say("pArg = %s\n", static_cast<const char*>(arg));
  say("[Client Session Info]\n");
  say("  Connection Mode = %d, NAT type = %d\n", info->connectionMode, info->natType);
  say("  P2PTunnel Version = %X, SID = %d\n", info->remoteVersion, info->sid);
  say("  IP Address = %s:%d\n", info->remoteIp, info->remotePort);

  IOTC_Initialize2(0);
  IOTC_Set_Device_Name(deviceName);

  int result = 0;
  char clientUser[kFieldSize] = {}, clientPassword[kFieldSize] = {};
  const auto* auth = static_cast<const unsigned char*>(info->authData);
  if (!valid_sid(info->sid)) {
    say("SID[%d] out of range, session refused\n", info->sid);
    result = kWrongCredentials;
  } else if (info->authDataLength <= 0 || !auth) {
    result = kNoAuthData;
  } else if (static_cast<size_t>(info->authDataLength) < 2 * kFieldSize || !read_field(auth, clientUser) ||
             !read_field(auth + kFieldSize, clientPassword)) {
    say("Authentication data of %d bytes is not two 64-byte fields\n", info->authDataLength);
    result = kNoAuthData;
  } else {
    say("  Auth data length = %d, user name = %s\n", info->authDataLength, clientUser);
    // Both fields are compared whole, so a wrong user name takes as long as a wrong password.
    const bool userOk = same_slot(clientUser, username), passwordOk = same_slot(clientPassword, password);
    if (!configured || !userOk || !passwordOk) result = kWrongCredentials;
  }
  wipe(clientPassword);
  wipe(password);
  if (result != 0) return result;

  {
    std::lock_guard<std::mutex> g(gServer.gSID_Lock);
    gServer.gSID_Used[info->sid] = 1;
    gServer.gSID_StartTime[info->sid] = std::chrono::system_clock::to_time_t(gServer.clock.load()->wall());
  }
  if (P2PTunnel_SetBufSize(info->sid, kBufSize) < 0) say("P2PTunnel_SetBufSize error SID[%d]\n", info->sid);
  return 0;
}

void TunnelStatusCB(int status, int sid, void* arg) {
  if (status != TUNNEL_ER_DISCONNECTED) return;
  say("SID[%d] TUNNEL_ER_DISCONNECTED Log file here!\n", sid);
  if (valid_sid(sid)) {
    std::lock_guard<std::mutex> g(gServer.gSID_Lock);
    gServer.gSID_Used[sid] = 0;
  }
  if (arg) say("MyArg = %s\n", static_cast<const char*>(arg));
}

void* DelayCloseThread(void* arg) {
  pthread_detach(pthread_self());
  int* heapSid = static_cast<int*>(arg);
  const int sid = *heapSid;
  std::free(heapSid);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int delay = std::rand() % 60;
  say("nDelayTime to close[%d]\n", delay);
  gServer.clock.load()->sleep_for(std::chrono::seconds(delay));
  const int result = peertunneld_Disconnect(sid);
  say("peertunneld_Disconnect SID[%d] ret[%d]\n", sid, result);
  return nullptr;
}

bool loopPass(int& lastStart, int& counter) {
  if (lastStart < 0 && ++counter % kRetryPasses == 0) {
    lastStart = P2PTunnelServer_Start(gServer.gUID);
    if (lastStart >= 0) {
      print_start_success();
      counter = 0;
    } else if (lastStart == kNoInternet) {
      print_no_internet(lastStart);
      counter = 0;
    } else {
      say("P2PTunnelServer_Start error[%d]!\n", lastStart);
      return false;
    }
  }
  for (int sid = 0; sid < kMaxSessions; ++sid) {
    {
      std::lock_guard<std::mutex> g(gServer.gSID_Lock);
      if (!gServer.gSID_Used[sid]) continue;
    }
    const int result = P2PTunnel_LastIOTime(sid);
    if (result < 0) {
      say("P2PTunnel_LastIOTime Error Code %d\n", result);
      std::lock_guard<std::mutex> g(gServer.gSID_Lock);
      gServer.gSID_Used[sid] = 0;
    }
  }
  return true;
}

int run(int argc, char** argv, dravon::Clock& clock, const std::atomic<bool>* stop) {
  if (argc < 5) {
    say("No UID input!!!\n");
    return 0;
  }
  if (!arguments_fit(argv)) return 0;
  {
    std::lock_guard<std::mutex> g(gServer.gSID_Lock);
    gServer.userInfo = UserInfo{argv[2], argv[3], argv[4]};
    std::memcpy(gServer.gUID, argv[1], kUidLength);
    gServer.gUID[kUidLength] = '\0';
    std::memset(gServer.gSID_Used, 0, sizeof gServer.gSID_Used);
    gServer.clock = &clock;
  }
  // The library hands the text back to the callbacks, which only print it.
  void* callbackArg = const_cast<char*>(kCallbackArg);

  P2PTunnelServer_GetStatus(TunnelStatusCB, callbackArg);
  say("Tunnel Version[%X]\n", P2PTunnel_Version());
  const int init = P2PTunnelServerInitialize(kMaxSessions);
  if (init < 0) {
    say("P2PTunnelServerInitialize error[%d]!\n", init);
    return 255;
  }
  int lastStart = P2PTunnelServer_Start(gServer.gUID);
  if (lastStart >= 0) {
    print_start_success();
  } else if (lastStart == kNoInternet) {
    print_no_internet(lastStart);
  } else {
    say("P2PTunnelServer_Start error[%d]!\n", lastStart);
    return 255;
  }
  say("Call P2PTunnelServer_GetSessionInfo ret[%d]\n", P2PTunnelServer_GetSessionInfo(TunnelSessionInfoCB, callbackArg));

  int counter = 0;
  while (!stop || !stop->load()) {
    if (!loopPass(lastStart, counter)) return 255;
    clock.sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

}  // namespace peertunnel
