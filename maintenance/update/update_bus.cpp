// The updater's D-Bus side: progress queries on the listener thread, signals and LED calls on the
// sending connection of the main thread.
#include "update_bus.h"

#include <cstdio>

#include "dravonlog.h"
#include "progress.h"

namespace dravon::update {
namespace {

constexpr const char* kBusName = "com.dravon-tech.www.update";
constexpr int kLedTimeoutMs = 1000;

// "getupdatestatus" (INT32, not used) → STRING, the status text.
bool getUpdateStatus(dbus::Request& req) {
  DBusError err;
  dbus_error_init(&err);
  int32_t unused = 0;
  if (!dbus_message_get_args(req.message(), &err, DBUS_TYPE_INT32, &unused, DBUS_TYPE_INVALID)) {
    std::fprintf(stderr, "%s\n", err.message ? err.message : "bad arguments");
    dbus_error_free(&err);
    return false;
  }
  dbus::Message reply = req.new_reply();
  if (!reply) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Out Of Memory!\n");
    return false;
  }
  if (!dbus::append_args(reply.get(), currentStatus())) {
    dravon_log_write(6, __func__, __LINE__, kTag, "dbus_message_append_args fail!\n");
    return false;
  }
  if (!req.send(reply.get())) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Out Of Memory!\n");
    return false;
  }
  return true;
}

// The board's own LED lines: the controller daemon drives every LED of this board.
int dbus_control_led_gpio(const std::string&, uint32_t) { return 0; }

}  // namespace

UpdateBus::UpdateBus() : service_({kBusName, {}, kTag, {}}) {
  service_.on_method("com.DravonTech.update", "getupdatestatus", getUpdateStatus);
}

UpdateBus::~UpdateBus() { dbus_close(); }

int UpdateBus::dbus_init() {
  std::string error;
  if (service_.start(&error)) {
    dbus_conn_send = &service_.sender();
    return 0;
  }
  // Without the listener the updater still signals and writes; queries then time out.
  dravon_log_write(6, __func__, __LINE__, kTag, "Connection Error (%s)\n", error.c_str());
  own_sender_ = dbus::Connection::open_system(&error);
  if (!own_sender_) {
    dravon_log_write(6, __func__, __LINE__, kTag, "dbus_conn_send is NULL.\n");
    return -1;
  }
  dbus_conn_send = own_sender_.get();
  return 0;
}

void UpdateBus::dbus_close() {
  dbus_conn_send = nullptr;
  service_.stop();
  own_sender_.reset();
}

bool UpdateBus::emit(const char* path, const char* iface, const char* member, int32_t value) {
  if (!dbus_conn_send) {
    dravon_log_write(6, member, __LINE__, kTag, "dbus_conn_send is NULL\n");
    return false;
  }
  if (!dbus::emit_signal(*dbus_conn_send, path, iface, member, value)) {
    dravon_log_write(6, member, __LINE__, kTag, "Out Of Memory!\n");
    return false;
  }
  return true;
}

void UpdateBus::signal_update_alive(int32_t value) {
  emit("/com/DravonTech/signal/update", "com.DravonTech.signal.update", "alive", value);
}

void UpdateBus::signal_Kelvanu_disconnect(int32_t value) {
  emit("/com/DravonTech/update/signal", "com.DravonTech.Kelvanu.connection", "disconnect", value);
}

int32_t UpdateBus::dbus_control_LED(const std::string& led, uint32_t value) {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s, led: %s\n", __func__, led.c_str());
  int32_t ret = -1;
  if (!dbus_conn_send) {
    dravon_log_write(6, __func__, __LINE__, kTag, "dbus_conn_send is NULL\n");
  } else if (dbus::Message reply = dbus::call_method(*dbus_conn_send, "com.dravon-tech.www.sdk", "/com/DravonTech/update",
                                                     "com.DravonTech.control.LED", "command", kLedTimeoutMs, led, value);
             !reply) {
    dravon_log_write(6, __func__, __LINE__, kTag, "No reply\n");
  } else {
    DBusError err;
    dbus_error_init(&err);
    if (dbus_message_get_args(reply.get(), &err, DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID)) {
      dravon_log_write(3, __func__, __LINE__, kTag, "ret: %d\n", ret);
    } else {
      dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", err.message ? err.message : "bad reply");
      ret = -1;
    }
    dbus_error_free(&err);
  }
  dbus_control_led_gpio(led, value);
  return ret;
}

}  // namespace dravon::update
