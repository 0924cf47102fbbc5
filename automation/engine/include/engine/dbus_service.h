// The automation daemon's D-Bus service "com.dravon-tech.www.app": the sending connection
// `dbus_conn`, and the listener that owns the name, takes the controller daemon's "triggerAPP"
// signals into the event queue and answers the configuration, event-log, settings, backup and
// push methods, one message at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dravon/dbus.h"
#include "engine/equeue.h"

namespace app {

constexpr const char* kAppBusName = "com.dravon-tech.www.app";
constexpr const char* kSdkBusName = "com.dravon-tech.www.sdk";

// Whether a message comes from the controller daemon: its sender must be the same process as the
// current owner of "com.dravon-tech.www.sdk" (the controller sends its signals on a connection of
// its own, so the unique names differ). A sender's process id is kept per unique name, which never
// changes hands; the owner's is asked each time, as the controller may restart. Listener thread
// only; asks the bus over `dbus_conn`.
class ControllerSenders {
 public:
  bool fromController(DBusMessage* msg);
  // The controller's bus name changed owner (the bus said so): its process is asked again.
  void ownerChanged() { ownerPid_.reset(); }

 private:
  std::optional<uint32_t> processOf(const std::string& name);

  std::map<std::string, uint32_t> senderPids_;
  std::optional<uint32_t> ownerPid_;  // the process owning the controller's name, once asked
};

class AppDbusService {
 public:
  // Events from "triggerAPP" and "event" go into `queue`.
  explicit AppDbusService(EventQueue& queue);
  ~AppDbusService();  // stop()
  AppDbusService(const AppDbusService&) = delete;
  AppDbusService& operator=(const AppDbusService&) = delete;

  // Opens `dbus_conn` and starts the listener: 0, or -1 when there is no sending connection. When
  // only the listener fails the daemon runs on without a service.
  int app_dbus_init();
  // Stops the listener and closes both connections (`dbus_conn` becomes null).
  void stop();

 private:
  dravon::dbus::Service service_;
  std::unique_ptr<dravon::dbus::Connection> own_sender_;  // when the listener could not start
  dravon::dbus::Connection* sending_ = nullptr;           // what dbus_conn was set to
  ControllerSenders controller_;
};

}  // namespace app
