// The configuration as JSON: the merge of a configuration text into the lists, rename and delete
// requests, the serialisers of every record, the whole configuration text "jsongetall" and the
// event-log texts. Every printed text is compact, ASCII-escaped and has sorted keys.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/records.h"

namespace app {

struct JsonDecref {
  void operator()(json_t* json) const { json_decref(json); }
};
// An owned jansson value.
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;
inline void jsonDecref(json_t* json) { json_decref(json); }

// The flags of every text the daemon prints.
constexpr size_t kJsonPrintFlags = JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS;
// Prints a value; empty when it cannot be printed.
std::string json_dumps_dbg(const json_t* json, size_t flags);

// Copies `src` into a text field when it has fewer than 127 characters (1); otherwise logs, leaves
// `dst` as it was and gives 0.
int JsonStrCopy(std::string& dst, const char* src);
struct TargetKey {
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};
// "dev", "if" and "ch" of a target object; a member that is absent or not an integer reads as 0.
TargetKey getTarget(const json_t* object);
// A value printed for the log: every "password", "camera_password" and "token" string is "***".
std::string loggableJson(const json_t* json);
// A JSON text fit for the log: printed with its secrets masked; a text that is not JSON is
// replaced by its length, as it may hold anything.
std::string loggableJsonText(const std::string& text);
// Sleeps the whole time, resuming after each interruption by a signal.
void doNanoSleep(long seconds, long nanoseconds);

// The largest configuration text (compact, as saved and served) that a merge or rename may leave,
// in bytes: a setting of the daemon. A change whose result would pass it is not made and counts as
// no change; a stored file above it is not loaded but kept aside (appConfigParser).
constexpr size_t kConfigMaxBytesDefault = 1u << 20;
void setConfigMaxBytes(size_t bytes);
size_t configMaxBytes();
// Hands the heap's free pages back to the system (after a large request or a refused change).
void releaseFreeMemory();

// Merges a configuration text into the lists: 1 when anything changed, else 0 (also when the result
// would pass configMaxBytes(): then nothing of the text is kept). Sends "jsongetall" after every
// text whose root is an object.
int parseAll(const std::string& text);
// The same for a parsed document (the reload parses once and merges the result).
int mergeAppConfig(const json_t* root);
// A new scene in no list, built from a scene object; nothing when the value is not an object.
Owned<Scene> setNewScene(const json_t* object);
int setEnabledNotifications(const json_t* array, Macro& macro);
// Sends the whole configuration text as "jsongetall".
void signalAllAppConfig();

// [group, old title, new title]: 1 when a title was replaced (and the configuration stays within
// configMaxBytes()). Sends "jsongetall" after every call.
int parseRename(const std::string& text);
int renameMacroTitle(const char* oldTitle, const char* newTitle);
int renameSceneTitle(const char* oldTitle, const char* newTitle);
int renameRoomTitle(const char* oldTitle, const char* newTitle);
int renameScheduleTitle(const char* oldTitle, const char* newTitle);

// Removes the records, or named parts of them, that a delete document names: 1 when anything was
// removed or cleared. Sends "jsongetall" after every text whose root is an object.
int parseToDel(const std::string& text);

// Record serialisers: new values owned by the caller; list serialisers need the list's mutex.
JsonPtr compToJson(const Comp& comp);
JsonPtr buildinSirenToJson(const BuildinSiren& siren);
JsonPtr sceneToJson(const Scene* scene);
JsonPtr targetToJson(int64_t dev, int64_t if_, int64_t ch);
JsonPtr triggerToJson(const Trigger& trigger);
JsonPtr macroToJson(const Macro* macro);
JsonPtr scheduleToJson(const Schedule* schedule);
JsonPtr extraCameraToJson(const ExtraCamera& camera);
JsonPtr roomToJson(const Room* room);
JsonPtr cameraToJson(const Camera* camera);
JsonPtr registeredDeviceToJson(const RegDevice& dev);
JsonPtr alarmToJson(const Alarm& alarm);
JsonPtr scenesToJson(const RecordList<Scene>& head);
JsonPtr macrosToJson(const RecordList<Macro>& head);
JsonPtr schedulesToJson(const RecordList<Schedule>& head);
JsonPtr roomsToJson(const RecordList<Room>& head);
JsonPtr camerasToJson(const RecordList<Camera>& head);
JsonPtr registeredDevicesToJson(const RecordList<RegDevices>& head);
JsonPtr eventFilterToJson(const RecordList<EventFilter>& head);
JsonPtr targetNamesToJson(const RecordList<TargetName>& head);
JsonPtr macrosTitleToJson(const RecordList<Macro>& head);
JsonPtr scenesTitleToJson(const RecordList<Scene>& head);
JsonPtr schedulesTitleToJson(const RecordList<Schedule>& head);
JsonPtr roomsTitleToJson(const RecordList<Room>& head);
// The whole configuration, each list read under its own mutex; nothing on failure.
JsonPtr getAllAppConfig();
// getAllAppConfig printed; empty when it could not be built.
std::string getAllAppConfigText();

// Event logs.
JsonPtr meterToJson(const GetDev_channel_meter* meter);
JsonPtr switchcolorToJson(const GetDev_channel_switch_color* record);
JsonPtr switchColorCompsToJson();
JsonPtr eventLogToJson(const EventLog* entry);
JsonPtr macroEventLogToJson(const MacroEventLog* entry);
// The event-log text from `sequence` on, with the gateway status values; the caller holds
// eventLog_mutex. Reads two NVRAM keys through the engine.
std::string eventLogsToStrBySeq(const RecordList<EventLog>& list, int sequence);
// The macro event-log text from `sequence` on; the caller holds macroEventLog_mutex.
std::string macroEventLogsToStrBySeq(const RecordList<MacroEventLog>& list, int sequence);

}  // namespace app
