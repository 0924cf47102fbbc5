// The macro event log: the last 100 macro runs and alarms, numbered from 1 at every start with a
// counter of its own, and the "MacroEvent" text that announces each new entry.
#pragma once

#include <string>

#include "app/config_json.h"
#include "app/records.h"

namespace app {

constexpr int kMacroEventLogMax = 100;

// Appends an entry named after the thread's macro and the scene it runs (either may be missing)
// and returns a copy of it: the log's own may go with any later append. Nothing without `data`.
// Takes macroEventLog_mutex.
Owned<MacroEventLog> addMacroEventLog(const TriggerThrData* data, const Scene* scene);
// Appends the alarm's entry: scene "Home Security Alarm", no name.
Owned<MacroEventLog> addMacroEventLogInAlarm();
// {"name", "mac", "scene", "timeStamp": now}; an absent name or scene is left out.
JsonPtr eventMacroToJson(const MacroEventLog& entry);
// {"EventMacro": eventMacroToJson(entry)}, printed compact, ASCII-escaped, keys sorted.
std::string eventMacroToStr(const MacroEventLog& entry);
// 1 when a step of the scene addresses a channel of `device` that is a meter (22) or switch (23).
int sceneHasMeterOrSwitch(const Scene* scene, const GetDev_dev* device);

}  // namespace app
