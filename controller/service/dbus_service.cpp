// The controller daemon's service "com.dravon-tech.www.sdk": set-up, and the handlers of its
// methods and of the two JSON command signals. Every handler runs on the listener thread, one
// message at a time; a handler that returns false leaves the message "not handled" (no reply).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/settings.h"
#include "controller.h"
#include "dbus_conn.h"
#include "dbus_service.h"
#include "dravonlog.h"
#include "firmware_info.h"
#include "json_api.h"
#include "lifecycle.h"
#include "link/aux_controller.h"
#include "mem_debug.h"
#include "safe_text.h"
#include "sender_check.h"
#include "service_state.h"

using dravon::dbus::Connection;
using dravon::dbus::Message;
using dravon::dbus::Request;
using dravon::dbus::Service;
using dravon::dbus::Writer;

namespace {

std::mutex initLock;
// The service (sending connection and listener), or a bare sending connection when the listener
// could not be set up: the daemon then still emits and calls.
std::unique_ptr<Service> gService;
std::unique_ptr<Connection> gSenderOnly;

bool ArgsFailed(const Request& req) {
  fprintf(stderr, "%s.%s: unexpected arguments\n", dbus_message_get_interface(req.message()),
          dbus_message_get_member(req.message()));
  return false;
}

bool dravon_dbus_easy_command(Request& req) {
  std::string word;
  if (!req.args(word)) return ArgsFailed(req);
  if (word == "reset")
    word = "resethw";
  else if (word == "userdata_change")
    word = "userdatachange";
  const std::string request = dravon_sdk_easy_command(word, 256);
  DRAVON_LOG(3, TAG_DBUS, "jsonStr: %s\n", MaskSecrets(request).c_str());
  const auto reply = SDKJsonHandlerForStrOnly(request.c_str());
  return req.reply(reply ? *reply : std::string("json format error."));
}

bool dravon_dbus_firmware_version(Request& req) {
  std::string word;
  if (!req.args(word)) return ArgsFailed(req);
  DRAVON_LOG(3, TAG_DBUS, "word: %s\n", word.c_str());
  if (!req.reply(GetFirmwareVersion())) return false;
  DRAVON_LOG(3, TAG_DBUS, "version: %s\n", GetFirmwareVersion());
  return true;
}

bool dravon_dbus_firmware_date(Request& req) {
  std::string word;
  if (!req.args(word)) return ArgsFailed(req);
  DRAVON_LOG(3, TAG_DBUS, "word: %s\n", word.c_str());
  if (word != "dravon-sdk" || !req.reply(GetFirmwareDatetime())) return false;
  DRAVON_LOG(3, TAG_DBUS, "fw_date: %s\n", GetFirmwareDatetime());
  return true;
}

// Whether the first (string) argument is within the setting "json_command_max", measured in place
// before anything copies or parses it; a longer one is logged by its length.
bool WithinCommandBound(const Request& req) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(req.message(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return true;  // the handler's own argument check answers it
  const char* text = nullptr;
  dbus_message_iter_get_basic(&it, &text);
  const size_t length = text ? strlen(text) : 0;
  const size_t max = SdkSettings::get().jsonCommandMax;
  if (length <= max) return true;
  DRAVON_LOG(6, TAG_DBUS, "JSON command of %zu bytes refused (longer than %zu)\n", length, max);
  return false;
}

// No reply when the dispatcher gives none (bad JSON, a text under 2 characters): the caller times
// out, and the message still counts as served.
bool dravon_dbus_json_command(Request& req) {
  if (!WithinCommandBound(req)) {
    Message error(dbus_message_new_error(req.message(), DBUS_ERROR_LIMITS_EXCEEDED, "JSON command too long"));
    if (error) req.send(error.get());
    return true;
  }
  std::string text;
  if (!req.args(text)) return ArgsFailed(req);
  const auto reply = SDKJsonHandlerForStrOnly(text.c_str());
  if (reply) req.reply(*reply);
  return true;
}

// Bit 0x01: the network is up; bit 0x02: the cloud is reached. The logo LED shows 1 (no network),
// 16 (network only) or 2 (both).
bool dravon_dbus_netstatus(Request& req) {
  uint32_t control = 0;
  if (!req.args(control)) return ArgsFailed(req);
  uint8_t s = svc().gNetStatus;
  if (control == 1)
    s |= 0x01;
  else if (control == 2)
    s |= 0x02;
  else if (control == 3)
    s &= static_cast<uint8_t>(~0x02);
  else
    s = 0;
  svc().gNetStatus = s;
  DRAVON_LOG(3, TAG_DBUS, "netstatus (control: %d, netstatus: 0x%02x)\n", static_cast<int>(control), s);
  setSystemLedLogo(!(s & 0x01) ? 1 : (s & 0x02) ? 2 : 16);
  return req.reply(int32_t{1});
}

bool dravon_dbus_control_LED(Request& req) {
  std::string led;
  uint32_t value = 0;
  if (!req.args(led, value)) return ArgsFailed(req);
  DRAVON_LOG(3, TAG_DBUS, "(led: %s, control: 0x%02x)\n", led.c_str(), value);
  bool known = true;
  if (led == "LOGO")
    setSystemLedLogo(static_cast<uint8_t>(value));
  else if (led == "AROUND")
    setSystemLedAround(static_cast<uint8_t>(value));
  else
    known = false;
  req.reply(int32_t{1});
  return known;
}

bool dravon_dbus_memAllocated(Request& req) {
  std::string process;
  if (!req.args(process)) {
    DRAVON_LOG(6, TAG_DBUS, "%s", "unexpected arguments\n");
    return false;
  }
  DRAVON_LOG(3, TAG_DBUS, "process: %s\n", process.c_str());
  if (process != "dravon-sdk") return false;
  Message reply = req.new_reply();
  if (!reply) return false;
  Writer w(reply.get());
  Writer list = w.open_struct();
  ForEachMemEntry([&](const MemEntry& e) {
    char line[256];
    snprintf(line, sizeof line, "addr: 0x%" PRIxPTR ", func: %s, line: %d", reinterpret_cast<uintptr_t>(e.ptr),
             e.func.c_str(), e.line);
    list << ValidUtf8(line, sizeof line);
    if (!list.ok()) DRAVON_LOG(6, TAG_DBUS, "Out Of Memory!\n");
  });
  list << ("allocMemSize: " + std::to_string(svc().allocMemSize.load()));
  w.close_container(list);
  if (!w.ok() || !req.send(reply.get())) {
    DRAVON_LOG(6, TAG_DBUS, "Out Of Memory!\n");
    return false;
  }
  return true;
}

bool dravon_dbus_get_button(Request& req) {
  std::string word;
  if (!req.args(word)) {
    DRAVON_LOG(6, TAG_DBUS, "%s", "unexpected arguments\n");
    return false;
  }
  Message reply = req.new_reply();
  if (!reply) return false;
  if (!dravon::dbus::append_args(reply.get(), int32_t{ctl().m0.gSystemButton1}, int32_t{ctl().m0.gSystemButton2},
                                 int32_t{ctl().m0.gSystemButton3})) {
    DRAVON_LOG(6, TAG_DBUS, "dbus_message_append_args fail!\n");
    return false;
  }
  if (!req.send(reply.get())) DRAVON_LOG(6, TAG_DBUS, "Out Of Memory!\n");
  return true;
}

// The two command signals run their request and drop the reply. Only the gateway's own users may
// send them (broadcast signals pass the bus policy's destination rules).
bool FromAllowedSender(Request& req) {
  Connection* c = dbus_conn.load();
  return c && IsCommandSenderAllowed(*c, req.message());
}

bool dravon_dbus_signal_json_command(Request& req) {
  if (!WithinCommandBound(req)) return true;
  std::string text;
  if (!req.args(text)) {
    DRAVON_LOG(6, TAG_DBUS, "%s\n", "unexpected arguments");
    return false;
  }
  if (!FromAllowedSender(req)) return false;
  DRAVON_LOG(3, TAG_DBUS, "jsonStr: %s\n", MaskSecrets(text).c_str());
  SDKJsonHandlerForStrOnly(text.c_str());
  return true;
}

bool dravon_dbus_test(Request& req) {
  if (!WithinCommandBound(req)) return true;
  std::string text;
  if (!req.args(text) || !FromAllowedSender(req)) return false;
  DRAVON_LOG(3, TAG_DBUS, "receive message %s\n", MaskSecrets(text).c_str());
  return SDKJsonHandlerForStrOnly(text.c_str()).has_value();
}

// The listener starts before the records are set up: every handler first waits for start-up.
Service::Handler AfterStartup(bool (*handler)(Request&)) {
  return [handler](Request& req) {
    ctl().run.started.Wait();
    return handler(req);
  };
}

std::unique_ptr<Service> NewService() {
  Service::Config config;
  config.bus_name = kSdkBusName;
  config.match_rules = {"type='signal',interface='com.DravonTech.signal.json'",
                        "type='signal',interface='com.DravonTech.signal.json.command'"};
  config.log_tag = TAG_DBUS;
  auto s = std::make_unique<Service>(config);
  s->on_signal("com.DravonTech.signal.json", "command", AfterStartup(dravon_dbus_test));
  s->on_signal("com.DravonTech.signal.json.command", "command", AfterStartup(dravon_dbus_signal_json_command));
  s->on_method("com.DravonTech.easy.command", "name", AfterStartup(dravon_dbus_easy_command));
  s->on_method("com.DravonTech.firmware", "version", AfterStartup(dravon_dbus_firmware_version));
  s->on_method("com.DravonTech.firmware", "date", AfterStartup(dravon_dbus_firmware_date));
  s->on_method("com.DravonTech.json.command", "command", AfterStartup(dravon_dbus_json_command));
  s->on_method("com.DravonTech.netstatus", "command", AfterStartup(dravon_dbus_netstatus));
  s->on_method("com.DravonTech.control.LED", "command", AfterStartup(dravon_dbus_control_LED));
  s->on_method("com.DravonTech.memory", "getAllocated", AfterStartup(dravon_dbus_memAllocated));
  s->on_method("com.DravonTech.button", "getBtn", AfterStartup(dravon_dbus_get_button));
  return s;
}

}  // namespace

uint8_t GetNetStatus() { return svc().gNetStatus; }

int dravon_dbus_init() {
  std::lock_guard<std::mutex> g(initLock);
  if (dbus_conn.load()) {
    DRAVON_LOG(6, TAG_DBUS, "dbus_conn has init.\n");
    return -1;
  }
  auto service = NewService();
  std::string error;
  if (service->start(&error)) {
    DRAVON_LOG(3, TAG_DBUS, "unique_name: %s\n", service->listener().unique_name().c_str());
    gService = std::move(service);
    dbus_conn = &gService->sender();
    return 0;
  }
  // Without the listener the daemon serves no calls, but its signals and calls still go out.
  DRAVON_LOG(6, TAG_DBUS, "dbus listener not started: %s\n", error.c_str());
  gSenderOnly = Connection::open_system(&error);
  if (!gSenderOnly) {
    DRAVON_LOG(6, TAG_DBUS, "Connection Error (%s)\n", error.c_str());
    return -1;
  }
  dbus_conn = gSenderOnly.get();
  return 0;
}
