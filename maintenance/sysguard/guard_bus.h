// The watchdog on the system bus. A listener thread owns "com.dravon-tech.www.sysguard" and serves
// the process list with OOM scores, the pause of the checks and the firmware version, and the
// signals that feed and pause the supervision loop ("fwVersion", "kick_thedog", "alive",
// "rewriteEntire"). The sending connection carries sysguard's own calls: the model and NVRAM values
// from the platform process, the firmware version and the LED commands from the controller daemon.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "dravon/dbus.h"
#include "guard_state.h"
#include "proc_reader.h"
#include "settings.h"

namespace dravon::sysguard {

class GuardBus {
 public:
  GuardBus(GuardState& state, const Settings& settings, board::ProcReader procs = board::ProcReader());
  ~GuardBus();
  GuardBus(const GuardBus&) = delete;
  GuardBus& operator=(const GuardBus&) = delete;

  // Opens the sending connection and starts the listener; -1 without a sending connection. A
  // listener that cannot start leaves sysguard unserved (its callers time out) but sending.
  int dbus_init();
  // Stops the listener and closes both connections.
  void dbus_close();

  std::optional<std::string> dbus_get_model();
  std::optional<std::string> dbus_get_nvram(const std::string& key);
  std::optional<std::string> dbus_get_fw_version();
  // The controller daemon's LED command; its INT32 reply, -1 without a connection or reply.
  int32_t dbus_control_LED(const std::string& led, uint32_t value);

 private:
  bool dravon_dbus_oom_getlist(dbus::Request& req);
  bool dravon_dbus_listen_fw_version(dbus::Request& req);
  bool dbus_fw_update_alive(dbus::Request& req);
  bool dravon_dbus_listen_rewriteEntire(dbus::Request& req);
  bool dbus_stop_tracking(dbus::Request& req);
  bool dravon_dbus_kick_thedog(dbus::Request& req);
  bool dravon_dbus_get_fw_version(dbus::Request& req);
  // The whole-flash rewrite after the name was read and checked.
  void rewriteEntire(const std::string& filename);

  // Whether the sender of a request that changes the watchdog's state runs as root, as sysguard's
  // own user or as one of `trusted_users`. Answers are kept per unique name.
  bool trusted_sender(DBusMessage* msg);
  // A copy of the first argument of a platform call's reply, whatever its type.
  std::optional<std::string> platform_call(const char* iface, const char* member, const std::string& arg);

  GuardState& state_;
  const Settings& settings_;
  board::ProcReader procs_;
  dbus::Service service_;
  std::unique_ptr<dbus::Connection> own_sender_;  // when the listener could not start
  // The sending connection: opened on the main thread, used by the listener thread too.
  std::atomic<dbus::Connection*> dbus_conn{nullptr};
  std::mutex senders_mutex_;  // guards senders_
  std::unordered_map<std::string, bool> senders_;
};

}  // namespace dravon::sysguard
