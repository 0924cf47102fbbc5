// The Unix-user check of command-signal senders, with the answers kept per unique name.
#include "sender_check.h"

#include <pwd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/settings.h"
#include "dbus_conn.h"
#include "dravonlog.h"

namespace {

constexpr size_t kMaxKnownSenders = 256;
std::mutex knownSendersLock;
std::unordered_map<std::string, bool> knownSenders;

// The uid a setting word names: a number, or a user name of this system.
bool UidOf(const std::string& word, uid_t* out) {
  char* end = nullptr;
  const unsigned long n = strtoul(word.c_str(), &end, 10);
  if (!word.empty() && *end == '\0') {
    *out = static_cast<uid_t>(n);
    return true;
  }
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(4096);
  if (getpwnam_r(word.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *out = found->pw_uid;
  return true;
}

bool UidAllowed(unsigned long uid) {
  for (const auto& word : SdkSettings::get().commandSignalUsers) {
    uid_t allowed;
    if (UidOf(word, &allowed) && allowed == uid) return true;
  }
  return false;
}

}  // namespace

bool IsCommandSenderAllowed(dravon::dbus::Connection& conn, DBusMessage* msg) {
  const char* sender = dbus_message_get_sender(msg);
  if (!sender) return false;
  {
    std::lock_guard<std::mutex> g(knownSendersLock);
    auto it = knownSenders.find(sender);
    if (it != knownSenders.end()) return it->second;
  }
  DBusError err;
  dbus_error_init(&err);
  const unsigned long uid = dbus_bus_get_unix_user(conn.raw(), sender, &err);
  const bool known = !dbus_error_is_set(&err);
  dbus_error_free(&err);
  const bool allowed = known && UidAllowed(uid);
  if (!allowed)
    DRAVON_LOG(6, TAG_DBUS, "command signal refused, sender: %s, uid: %ld\n", sender, known ? static_cast<long>(uid) : -1L);
  if (!known) return false;  // asked again next time
  std::lock_guard<std::mutex> g(knownSendersLock);
  if (knownSenders.size() >= kMaxKnownSenders) knownSenders.clear();
  knownSenders.emplace(sender, allowed);
  return allowed;
}
