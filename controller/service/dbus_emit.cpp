// Signals the controller daemon emits and the calls it makes, all on the sending connection, which
// the serial, job, timer, listener and main threads share (libdbus serialises its use).
#include <cstdio>

#include "dbus_conn.h"
#include "dbus_service.h"
#include "dravonlog.h"
#include "firmware_info.h"
#include "safe_text.h"

using dravon::dbus::Connection;
using dravon::dbus::Message;
using dravon::dbus::Reader;
using dravon::dbus::Writer;

std::atomic<Connection*> dbus_conn{nullptr};

Connection* SendingConnection(const char* func) {
  Connection* c = dbus_conn.load();
  if (!c) dravon_log_write(6, func, __LINE__, TAG_DBUS, "dbus_conn is NULL\n");
  return c;
}

namespace {

// Results of EmitSignal: sent, not even tried (no connection, message or arguments), or lost in
// the send.
constexpr int kSent = 0, kNotSent = -1, kSendFailed = -2;

// A signal on `path`, after the log line of the step that failed when it was not sent.
template <class... A>
int EmitSignal(const char* func, const char* path, const char* iface, const char* member, const A&... args) {
  Connection* c = SendingConnection(func);
  if (!c) return kNotSent;
  Message msg(dbus_message_new_signal(path, iface, member));
  if (!msg) {
    fprintf(stderr, "Message Null\n");
    return kNotSent;
  }
  if (!dravon::dbus::append_args(msg.get(), args...)) {
    dravon_log_write(6, func, __LINE__, TAG_DBUS, "dbus_message_append_args fail.\n");
    return kNotSent;
  }
  if (!c->send(msg.get())) {
    dravon_log_write(6, func, __LINE__, TAG_DBUS, "Out Of Memory!\n");
    return kSendFailed;
  }
  return kSent;
}

// A blocking call from the daemon's path; the reply, or nothing after the log line of the failure.
// `built` tells whether the message could be built at all.
template <class... A>
Message Call(const char* func, const char* dest, const char* iface, const char* member, int timeoutMs, bool* built,
             const A&... args) {
  *built = false;
  Connection* c = SendingConnection(func);
  if (!c) return nullptr;
  Message msg(dbus_message_new_method_call(dest, kSdkObjectPath, iface, member));
  if (!msg) {
    dravon_log_write(6, func, __LINE__, TAG_DBUS, "Could not allocate D-BUS message\n");
    return nullptr;
  }
  if (!dravon::dbus::append_args(msg.get(), args...)) {
    dravon_log_write(6, func, __LINE__, TAG_DBUS, "dbus_message_append_args fail\n");
    return nullptr;
  }
  *built = true;
  return c->call(msg.get(), timeoutMs);
}

}  // namespace

void dravon_dbus_broadcast_app_event(uint16_t eventCode, uint16_t gid, uint8_t channel, uint8_t length,
                                     const uint8_t* data) {
  // Device texts are not trusted to be UTF-8; a D-Bus string must be.
  const std::string text = data ? ValidUtf8(data, length) : std::string();
  if (EmitSignal(__func__, kSdkObjectPath, kEventSignalIface, "triggerAPP", eventCode, gid, uint16_t{channel},
                 uint16_t{length}, text) == kNotSent)
    return;
  DRAVON_LOG(4, TAG_DBUS, "***********************\n");
  DRAVON_LOG(4, TAG_DBUS, "eventCode: %u\n", eventCode);
  DRAVON_LOG(4, TAG_DBUS, "gid: %u\n", gid);
  DRAVON_LOG(4, TAG_DBUS, "channelID: %u\n", channel);
  DRAVON_LOG(4, TAG_DBUS, "***********************\n");
}

void dravon_dbus_signal_buttom_status_change(int button1, int button2, int button3) {
  if (EmitSignal(__func__, kSdkObjectPath, kEventSignalIface, "buttom_pressed", int32_t{button1}, int32_t{button2},
                 int32_t{button3}) != kNotSent)
    DRAVON_LOG(3, TAG_DBUS, "btn1: %d, btn2: %d, btn3: %d\n", button1, button2, button3);
}

int dravon_dbus_signal_command(const char* keyword) {
  return EmitSignal(__func__, kSdkObjectPath, kEventSignalIface, "command", keyword ? keyword : "") == kSent ? 0 : -1;
}

void dravon_dbus_signal_fw_version() {
  EmitSignal(__func__, kSdkObjectPath, kEventSignalIface, "fwVersion", GetFirmwareVersion(), GetFirmwareDatetime());
}

int dravon_dbus_broadcast_event(const char* text) {
  return EmitSignal(__func__, kSdkObjectPath, kEventSignalIface, "trigger", text ? text : "") == kSent ? 0 : -1;
}

int dravon_dbus_send_Kelvanu_signal(const char* json) {
  DRAVON_LOG(2, TAG_DBUS, "str %s\n", MaskSecrets(json ? json : "").c_str());
  Connection* c = SendingConnection(__func__);
  if (!c) return -1;
  Message msg(dbus_message_new_signal(kSdkObjectPath, "com.DravonTech.message.user.Kelvanu.json", "retMsg"));
  if (!msg) {
    fprintf(stderr, "Message Null\n");
    return -1;
  }
  if (!dravon::dbus::append_args(msg.get(), json ? json : "")) fprintf(stderr, "Message Null\n");
  if (!c->send(msg.get())) {
    DRAVON_LOG(6, TAG_DBUS, "Out Of Memory!\n");
    return -1;
  }
  return 0;
}

int dravon_dbus_send_signal(const char* text) {
  Connection* c = SendingConnection(__func__);
  if (!c) return -1;
  Message msg(dbus_message_new_signal("/test/signal/Object", "test.signal.Type", "Test"));
  if (!msg || !dravon::dbus::append_args(msg.get(), text ? text : "") || !c->send(msg.get())) {
    fprintf(stderr, "Out Of Memory!\n");
    return -1;
  }
  return 0;
}

int dravon_dbus_switch_app(const char* member, int32_t value) {
  bool built;
  Message reply = Call(__func__, "com.dravon-tech.www.app", "com.DravonTech.switch.app", member, 1000, &built, value);
  if (!dbus_conn.load()) return -1;
  if (!built) return 0;
  int32_t result = 0;
  if (!reply || !dravon::dbus::read_args(reply.get(), result)) {
    DRAVON_LOG(6, TAG_DBUS, "No reply\n");
    return -1;
  }
  return result;
}

int dravon_dbus_event_method(const char* destination, uint16_t eventCode, uint16_t gid, uint16_t channel) {
  bool built;
  Message reply = Call(__func__, destination, "com.DravonTech.zwave.event", "event", 1000, &built, eventCode, gid,
                       channel);
  if (!reply) {
    if (built) DRAVON_LOG(6, TAG_DBUS, "No reply\n");
    return -1;
  }
  return 1;
}

int dravon_dbus_set_nvram(const char* key, const char* value, const char* destination, const char* iface) {
  bool built;
  Message reply = Call(__func__, "com.dravon-tech.www.platform", "com.DravonTech.platform.nvram", "set", 5000, &built,
                       key ? key : "", value ? value : "");
  if (!built) return 0;
  if (!reply) {
    DRAVON_LOG(6, TAG_DBUS, "No reply, key: %s, dest: %s, ifac: %s, cmd: %s\n", key, destination ? destination : "",
               iface ? iface : "", "set");
    return 0;
  }
  std::string ignored;
  if (!dravon::dbus::read_args(reply.get(), ignored)) DRAVON_LOG(6, TAG_DBUS, "Message has no arguments!\n");
  return 0;
}

std::optional<std::string> dravon_dbus_get_nvram_text(const char* key) {
  bool built;
  Message reply = Call(__func__, "com.dravon-tech.www.platform", "com.DravonTech.platform.nvram", "get", 5000, &built,
                       key ? key : "");
  if (!built) return std::nullopt;
  if (!reply) {
    DRAVON_LOG(6, TAG_DBUS, "No reply\n");
    return std::nullopt;
  }
  std::string value;
  if (!dravon::dbus::read_args(reply.get(), value)) {
    DRAVON_LOG(6, TAG_DBUS, "Message has no arguments!\n");
    return std::nullopt;
  }
  return value;
}

std::string dravon_dbus_get_nvram(const char* key) { return dravon_dbus_get_nvram_text(key).value_or(""); }
