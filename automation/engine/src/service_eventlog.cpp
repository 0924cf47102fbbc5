// The event logs over D-Bus: the event and macro event logs from a sequence number on, with the
// gateway's status values, and the number of entries the "recent" signal carries.
#include <cstdlib>

#include "app/config_json.h"
#include "app/store.h"
#include "engine/globals.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kAppIface = "com.DravonTech.app";

// A decimal sequence number; text that is not a number gives 0.
int sequenceOf(const std::string& text) { return static_cast<int>(std::strtoul(text.c_str(), nullptr, 10)); }

bool app_dbus_jsonGetEventBySeq(dravon::dbus::Request& req) {
  APP_LOG(2, "enter %s\n", __func__);
  std::string word;
  if (!stringArg(req, word)) return false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    text = eventLogsToStrBySeq(eventLogListHead, sequenceOf(word));
  }
  return replyWith(req, text);
}

bool app_dbus_jsonGetMacroEventBySeq(dravon::dbus::Request& req) {
  std::string word;
  if (!stringArg(req, word)) return false;
  int seq = sequenceOf(word);
  APP_LOG(3, "seq: %s %u\n", word.c_str(), static_cast<unsigned>(seq));
  std::string text;
  {
    std::lock_guard<std::mutex> lock(macroEventLog_mutex);
    text = macroEventLogsToStrBySeq(macroEventLogListHead, seq);
  }
  return replyWith(req, text);
}

bool app_dbus_set_eventLog_recentNum(dravon::dbus::Request& req) {
  uint32_t n = 0;
  if (!readArgs(req.message(), nullptr, DBUS_TYPE_UINT32, &n)) return false;
  recentLogNum = n;
  APP_LOG(3, "recentLogNum: %u\n", n);
  return replyWith(req, uint32_t{1});
}

}  // namespace

void addEventLogHandlers(dravon::dbus::Service& service) {
  service.on_method(kAppIface, "jsongeteventbyseq", app_dbus_jsonGetEventBySeq);
  service.on_method(kAppIface, "jsongetmacroeventbyseq", app_dbus_jsonGetMacroEventBySeq);
  service.on_method(kAppIface, "setRecentEventLogNum", app_dbus_set_eventLog_recentNum);
}

}  // namespace app
