// The handler families of the automation daemon's D-Bus service, each registered by its own file,
// and the argument reader they share.
#pragma once

#include <dbus/dbus.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "dravon/dbus.h"
#include "dravonlog.h"
#include "engine/dbus_client.h"
#include "engine/dbus_service.h"
#include "engine/equeue.h"

namespace app {

// Device events: "triggerAPP" (controller's process only), "trigger" and "command" (ignored),
// and the method "event".
void addEventHandlers(dravon::dbus::Service& service, EventQueue& queue, ControllerSenders& controller);
// The configuration: titles, groups, merge, delete, rename, the whole text, the raw file, the lock.
void addConfigHandlers(dravon::dbus::Service& service);
// The event logs by sequence and the size of the "recent" text.
void addEventLogHandlers(dravon::dbus::Service& service);
// Scene runs and the engine settings.
void addSettingsHandlers(dravon::dbus::Service& service);
// "com.DravonTech.switch.app": the alarm switch and the configuration files.
void addSwitchHandlers(dravon::dbus::Service& service);
// The push message method.
void addPushHandlers(dravon::dbus::Service& service);

// Reads the leading arguments (pairs of a libdbus type and a pointer); when they do not match,
// puts the bus's error text in `error` (or prints it on standard error) and gives false.
template <class... A>
bool readArgs(DBusMessage* msg, std::string* error, int first_type, A... rest) {
  DBusError err;
  dbus_error_init(&err);
  bool ok = dbus_message_get_args(msg, &err, first_type, rest..., DBUS_TYPE_INVALID);
  if (!ok) {
    std::string text = err.message ? err.message : "bad arguments";
    if (error)
      *error = text;
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  }
  dbus_error_free(&err);
  return ok;
}

// One string argument; false (and the error printed) when the message has none.
inline bool stringArg(dravon::dbus::Request& req, std::string& out) {
  const char* text = nullptr;
  if (!readArgs(req.message(), nullptr, DBUS_TYPE_STRING, &text)) return false;
  out = text;
  return true;
}

inline bool int32Arg(dravon::dbus::Request& req, int32_t& out) {
  return readArgs(req.message(), nullptr, DBUS_TYPE_INT32, &out);
}

// Sends the reply; a reply that cannot be built or sent leaves the message not handled. A text
// longer than the bus carries is answered with the bus's "limits exceeded" error instead.
template <class T>
bool replyWith(dravon::dbus::Request& req, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.size() > kBusTextMax) {
      dravon_log_write(6, __func__, __LINE__, "app", "reply of %zu bytes over the bus's limit of %zu: refused\n",
                       value.size(), kBusTextMax);
      dravon::dbus::Message error(dbus_message_new_error(req.message(), DBUS_ERROR_LIMITS_EXCEEDED, "reply too large"));
      return error && req.send(error.get());
    }
  }
  if (req.reply(value)) return true;
  dravon_log_write(6, __func__, __LINE__, "app", "Out Of Memory!\n");
  return false;
}

}  // namespace app
