// The configuration over D-Bus ("com.DravonTech.app"): titles and records of one group, the merge,
// delete and rename requests (each saved to appSetup.json when it changed something), the whole
// configuration text, the raw file, and "enablelock". Request texts are logged with their
// passwords and tokens masked.
#include <chrono>
#include <cstdlib>

#include "app/config_files.h"
#include "app/config_json.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kAppIface = "com.DravonTech.app";

template <class F>
std::string printedUnder(std::mutex& mutex, F serialise) {
  std::lock_guard<std::mutex> lock(mutex);
  return json_dumps_dbg(serialise().get(), kJsonPrintFlags);
}

// The titles (or the records) of the group a word names, printed under the list's mutex.
std::optional<std::string> groupText(const std::string& word, bool titles) {
  if (word == "macros")
    return printedUnder(macroList_mutex, [&] { return titles ? macrosTitleToJson(macrosListHead) : macrosToJson(macrosListHead); });
  if (word == "scenes")
    return printedUnder(scenesList_mutex, [&] { return titles ? scenesTitleToJson(scenesListHead) : scenesToJson(scenesListHead); });
  if (word == "rooms")
    return printedUnder(roomsList_mutex, [&] { return titles ? roomsTitleToJson(roomsListHead) : roomsToJson(roomsListHead); });
  if (word == "schedules")
    return printedUnder(schedulesList_mutex,
                        [&] { return titles ? schedulesTitleToJson(schedulesListHead) : schedulesToJson(schedulesListHead); });
  return std::nullopt;
}

bool app_dbus_jsonGetGroup(dravon::dbus::Request& req, bool titles) {
  std::string word;
  if (!stringArg(req, word)) return false;
  APP_LOG(3, "word: %s\n", word.c_str());
  std::optional<std::string> text = groupText(word, titles);
  return text && replyWith(req, *text);
}

// Configuration writes are refused until start-up has finished and while NVRAM "enablelock"
// (a decimal number, cut to an integer) is 1.
bool writesRefused() {
  long lock = static_cast<long>(nvramDouble("enablelock"));
  return gateway_app_star2 == 0 || lock == 1;
}

// The result of a merge, delete or rename request: 1 when it changed the configuration and the
// change was saved, else 0 (also for a refused request, so that no caller takes a refusal for a
// success).
int32_t applyConfigWrite(const std::string& text, int (*parse)(const std::string&), int logLevel, const char* changedLine) {
  APP_LOG(logLevel, "word: %s\n", loggableJsonText(text).c_str());
  if (parse(text) != 1) return 0;
  if (changedLine) APP_LOG(4, "%s", changedLine);
  if (saveJsonToFlash() != 0) {
    APP_LOG(6, "the configuration could not be saved\n");
    return 0;
  }
  return 1;
}

// Requests at least this long leave the heap's freed pages handed back when they are done.
constexpr size_t kLargeRequest = 64 * 1024;

bool configWrite(dravon::dbus::Request& req, int (*parse)(const std::string&), int logLevel, bool lockable,
                 const char* changedLine) {
  int32_t result = 0;
  bool large = false;
  {
    std::string text;
    if (!stringArg(req, text)) return false;
    if (!(lockable && writesRefused())) result = applyConfigWrite(text, parse, logLevel, changedLine);
    large = text.size() >= kLargeRequest;
  }
  if (large) releaseFreeMemory();
  return replyWith(req, result);
}

bool app_dbus_jsonGetAll(dravon::dbus::Request& req) {
  std::string word;
  if (!stringArg(req, word)) return false;
  APP_LOG(3, "word: %s\n", word.c_str());
  bool replied = false, large = false;
  {
    const std::string text = getAllAppConfigText();
    large = text.size() >= kLargeRequest;
    replied = !text.empty() && replyWith(req, text);
  }
  if (large) releaseFreeMemory();
  return replied;
}

bool app_dbus_getDat(dravon::dbus::Request& req) {
  std::string unused;
  if (!stringArg(req, unused)) return false;
  std::optional<std::string> text = getDat();
  if (!text) {
    APP_LOG(6, "jsonStrReadFromFile return NULL\n");
    return false;
  }
  return replyWith(req, *text);
}

bool enablelock(dravon::dbus::Request&) {
  appContig_ts = std::chrono::duration_cast<std::chrono::seconds>(dravon::Clock::get().wall().time_since_epoch()).count();
  return true;
}

}  // namespace

void addConfigHandlers(dravon::dbus::Service& service) {
  using dravon::dbus::Request;
  service.on_method(kAppIface, "jsongettitles", [](Request& req) { return app_dbus_jsonGetGroup(req, true); });
  service.on_method(kAppIface, "jsongetgroup", [](Request& req) { return app_dbus_jsonGetGroup(req, false); });
  service.on_method(kAppIface, "jsonsetall",
                    [](Request& req) { return configWrite(req, parseAll, 4, true, "2 word: \n"); });
  service.on_method(kAppIface, "enablelock", enablelock);
  service.on_method(kAppIface, "jsongetall", app_dbus_jsonGetAll);
  service.on_method(kAppIface, "jsondel", [](Request& req) { return configWrite(req, parseToDel, 3, true, nullptr); });
  service.on_method(kAppIface, "jsonrename", [](Request& req) { return configWrite(req, parseRename, 3, false, nullptr); });
  service.on_method(kAppIface, "getDat", app_dbus_getDat);
}

}  // namespace app
