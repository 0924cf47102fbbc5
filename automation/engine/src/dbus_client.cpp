// The engine's sends on `dbus_conn`: method calls to the controller daemon and the platform
// process (each caller names its own thread in the object path), and the broadcast signals.
#include "engine/dbus_client.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <type_traits>

#include "app/config_json.h"
#include "engine_log.h"

namespace app {

std::atomic<dravon::dbus::Connection*> dbus_conn{nullptr};

namespace {

constexpr const char* kSdkBus = "com.dravon-tech.www.sdk";
constexpr const char* kPlatformBus = "com.dravon-tech.www.platform";
constexpr const char* kJsonCommandIface = "com.DravonTech.json.command";
constexpr const char* kNvramIface = "com.DravonTech.platform.nvram";
constexpr const char* kProcessPath = "/com/DravonTech/process/app";
constexpr const char* kSignalCommandIface = "com.DravonTech.signal.json.command";
constexpr const char* kEventLogIface = "com.DravonTech.signal.eventLog";

// "/com/DravonTech/App/<thread id>": replies find the calling thread.
std::string callerPath() { return "/com/DravonTech/App/" + std::to_string(static_cast<long>(syscall(SYS_gettid))); }

// The first argument of a reply when it is a string.
std::optional<std::string> firstString(DBusMessage* reply) {
  dravon::dbus::Reader r(reply);
  if (r.at_end()) {
    APP_LOG(6, "Message has no arguments!\n");
    return std::nullopt;
  }
  std::string value;
  if (!r.next(value)) {
    APP_LOG(6, "Argument is not a string!\n");
    return std::nullopt;
  }
  return value;
}

// One signal on the sending connection: 0, or -1 after its log line.
template <class A>
int emitSignal(const char* path, const char* iface, const char* member, const A& arg) {
  if constexpr (std::is_same_v<A, std::string>) {
    if (arg.size() > kBusTextMax) {
      APP_LOG(6, "signal %s of %zu bytes not sent: over the bus's limit of %zu\n", member, arg.size(), kBusTextMax);
      return -1;
    }
  }
  dravon::dbus::Connection* conn = dbus_conn.load();
  if (!conn) {
    APP_LOG(6, "dbus_conn is NULL.\n");
    return -1;
  }
  dravon::dbus::Message msg(dbus_message_new_signal(path, iface, member));
  if (!msg) {
    APP_LOG(6, "Message Null\n");
    return -1;
  }
  if (!dravon::dbus::append_args(msg.get(), arg)) {
    APP_LOG(6, "dbus_message_append_args fail.\n");
    return -1;
  }
  if (!conn->send(msg.get())) {
    APP_LOG(6, "Out Of Memory!\n");
    return -1;
  }
  return 0;
}

// A member name that also makes a valid element of an object path.
bool validMember(const std::string& member) {
  if (member.empty() || std::isdigit(static_cast<unsigned char>(member[0]))) return false;
  for (char c : member)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

std::optional<std::string> sendDravonSdkCmd(const std::string& cmd, int64_t uid) {
  APP_LOG(2, "enter %s\n", __func__);
  std::optional<std::string> reply = app_dbus_send_json_cmd(queryText(cmd, uid));
  APP_LOG(2, "leave %s\n", __func__);
  return reply;
}

void sendZwaveCmd(const std::string& cmd, int64_t uid, int64_t channel, int64_t value) {
  dbus_signal_json_command(deviceCommandText(cmd, uid, channel, value));
}

void sendZwaveTempCmd(const std::string& cmd, int64_t uid, int64_t channel, int64_t temperature) {
  std::string text = temperatureCommandText(cmd, uid, channel, temperature);
  APP_LOG(2, "ret_strings: %s\n", text.c_str());
  app_dbus_send_json_cmd(text);
}

void sendDravonSdkSysSound(int64_t value) {
  APP_LOG(4, "sendDravonSdkSysSound() val: %lld\n", static_cast<long long>(value));
  std::string text = sysSoundText(value);
  APP_LOG(2, "ret_strings: %s\n", text.c_str());
  dbus_signal_json_command(text);
}

std::optional<std::string> app_dbus_send_json_cmd(const std::string& text) {
  APP_LOG(2, "enter %s, sdk cmd: %s\n", __func__, text.c_str());
  std::optional<std::string> result;
  dravon::dbus::Connection* conn = dbus_conn.load();
  if (!conn) {
    APP_LOG(6, "dbus_conn is NULL.\n");
  } else if (text.empty()) {
    APP_LOG(6, "str is NULL.\n");
  } else if (dravon::dbus::Message reply = dravon::dbus::call_method(*conn, kSdkBus, callerPath().c_str(),
                                                                     kJsonCommandIface, "command", kSdkCallTimeoutMs, text);
             !reply) {
    APP_LOG(6, "No reply\n");
  } else if ((result = firstString(reply.get()))) {
    APP_LOG(3, "retStr: %s\n", result->c_str());
  }
  APP_LOG(2, "leave %s\n", __func__);
  return result;
}

std::optional<std::string> app_dbus_get_nvram(const std::string& key) {
  dravon::dbus::Connection* conn = dbus_conn.load();
  if (!conn) {
    APP_LOG(6, "dbus_conn is NULL.\n");
    return std::nullopt;
  }
  dravon::dbus::Message reply =
      dravon::dbus::call_method(*conn, kPlatformBus, callerPath().c_str(), kNvramIface, "get", kNvramTimeoutMs, key);
  if (!reply) {
    APP_LOG(6, "No reply, key: %s, dest: %s, ifac: %s, cmd: %s\n", key.c_str(), kPlatformBus, kNvramIface, "get");
    return std::nullopt;
  }
  return firstString(reply.get());
}

int dbus_signal_json_command(const std::string& text) {
  APP_LOG(3, "enter %s, jsonCmd: %s\n", __func__, text.c_str());
  int ret = emitSignal(kProcessPath, kSignalCommandIface, "command", text);
  APP_LOG(3, "leave %s\n", __func__);
  return ret;
}

int dbus_signal_json_kick_dog(uint16_t kickflag) {
  APP_LOG(3, "enter %s, kickflag: %d\n", __func__, kickflag);
  int ret = emitSignal(kProcessPath, kSignalCommandIface, "kick_thedog", kickflag);
  APP_LOG(3, "leave %s\n", __func__);
  return ret;
}

int dbus_signal_event(const std::string& text, const std::string& member) {
  // The "jsongetall" text is the whole configuration: its secrets stay out of the log.
  APP_LOG(3, "enter %s, signal: %s, buf: %s\n", __func__, member.c_str(), loggableJsonText(text).c_str());
  int ret = -1;
  if (!validMember(member))
    APP_LOG(6, "Message Null\n");
  else
    ret = emitSignal((std::string(kProcessPath) + "/" + member).c_str(), kEventLogIface, member.c_str(), text);
  APP_LOG(3, "leave %s\n", __func__);
  return ret;
}

std::string nvramText(const std::string& key) { return app_dbus_get_nvram(key).value_or(""); }

long nvramInt(const std::string& key) { return std::strtol(nvramText(key).c_str(), nullptr, 10); }

double nvramDouble(const std::string& key) { return std::strtod(nvramText(key).c_str(), nullptr); }

}  // namespace app
