// The macro event log of 100 entries with its own sequence numbers, and the "MacroEvent" text.
#include "engine/macro_events.h"

#include <chrono>
#include <mutex>

#include "app/store.h"
#include "dravon/clock.h"
#include "engine/func_types.h"
#include "engine/globals.h"
#include "engine_log.h"

namespace app {
namespace {

// The next sequence number; guarded by macroEventLog_mutex. Restarts at 1 with the process.
int64_t macroEventSequence = 1;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(dravon::Clock::get().wall().time_since_epoch()).count();
}

Owned<MacroEventLog> append(Owned<MacroEventLog> entry) {
  entry->timeStamp = nowSeconds();
  std::lock_guard<std::mutex> lock(macroEventLog_mutex);
  entry->sequence = macroEventSequence++;
  Owned<MacroEventLog> copy(new MacroEventLog(*entry));
  listAppend(std::move(entry), macroEventLogListHead);
  while (getListObjNum(macroEventLogListHead) > kMacroEventLogMax) macroEventLogListHead.pop_front();
  return copy;
}

}  // namespace

Owned<MacroEventLog> addMacroEventLog(const TriggerThrData* data, const Scene* scene) {
  if (!data) {
    APP_LOG(6, "data is NULL.\n");
    return nullptr;
  }
  Owned<MacroEventLog> entry = callocMacroEventLog();
  if (!entry) return nullptr;
  if (data->macro)
    entry->name = data->macro->title;
  else
    APP_LOG(6, "data->macroTitle is NULL\n");
  if (scene)
    entry->scene = scene->title;
  else
    APP_LOG(6, "data->macro->title is NULL\n");
  return append(std::move(entry));
}

Owned<MacroEventLog> addMacroEventLogInAlarm() {
  Owned<MacroEventLog> entry = callocMacroEventLog();
  if (!entry) return nullptr;
  entry->scene = "Home Security Alarm";
  return append(std::move(entry));
}

JsonPtr eventMacroToJson(const MacroEventLog& entry) {
  JsonPtr o(json_object());
  if (!o) return nullptr;
  if (entry.name) json_object_set_new(o.get(), "name", json_string(entry.name->c_str()));
  std::string mac = lan_mac.get();
  if (!mac.empty()) json_object_set_new(o.get(), "mac", json_string(mac.c_str()));
  if (entry.scene) json_object_set_new(o.get(), "scene", json_string(entry.scene->c_str()));
  json_object_set_new(o.get(), "timeStamp", json_integer(nowSeconds()));
  return o;
}

std::string eventMacroToStr(const MacroEventLog& entry) {
  JsonPtr root(json_object());
  JsonPtr inner = eventMacroToJson(entry);
  if (!root || !inner) return {};
  json_object_set(root.get(), "EventMacro", inner.get());
  return json_dumps_dbg(root.get(), kJsonPrintFlags);
}

int sceneHasMeterOrSwitch(const Scene* scene, const GetDev_dev* device) {
  if (!scene || !device) return 0;
  for (const auto& comp : scene->comps) {
    const GetDev_channel* channel = searchChannelFromGetDev(device, comp->ch);
    if (channel && (channel->functype == kFuncMeter || channel->functype == kFuncSwitch)) return 1;
  }
  return 0;
}

}  // namespace app
