// Renaming a macro, scene, room or schedule: [group, old title, new title]. Only the record's own
// title changes; titles that other records hold keep naming the old one.
#include <cstring>

#include "app/config_json.h"
#include "app/store.h"
#include "config_limit.h"
#include "store_log.h"

namespace app {
namespace {

// Lock: the list's mutex for the two lookups and the copy.
template <class T, class Search>
int renameTitle(std::mutex& mutex, RecordList<T>& head, Search search, const char* oldTitle, const char* newTitle) {
  if (!oldTitle || !newTitle) {
    APP_LOG(6, "title is NULL\n");
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex);
  T* record = search(head, oldTitle);
  if (!record) {
    APP_LOG(6, "Not find oldTitle: %s\n", oldTitle);
    return 0;
  }
  if (search(head, newTitle)) {
    APP_LOG(6, "there has been a %s title\n", newTitle);
    return 0;
  }
  return JsonStrCopy(record->title, newTitle);
}

// The length of a title as the configuration text prints it.
size_t printedLength(const char* title) {
  JsonPtr value(json_string(title));
  return json_dumps_dbg(value.get(), kJsonPrintFlags | JSON_ENCODE_ANY).size();
}

// Whether a record's title `oldTitle` replaced by `newTitle` would take the configuration past its
// limit (logged). Only that title changes; a title too long to store changes nothing.
bool renamePassesLimit(const char* oldTitle, const char* newTitle) {
  if (!oldTitle || !newTitle || std::strlen(newTitle) > kTextMax) return false;
  const size_t before = printedLength(oldTitle), after = printedLength(newTitle);
  if (after <= before) return false;
  const size_t result = getAllAppConfigText().size() + (after - before);
  if (result <= configMaxBytes()) return false;
  logRefusedChange(result);
  return true;
}

}  // namespace

int renameMacroTitle(const char* oldTitle, const char* newTitle) {
  return renameTitle(macroList_mutex, macrosListHead, searchMacro, oldTitle, newTitle);
}

int renameSceneTitle(const char* oldTitle, const char* newTitle) {
  return renameTitle(scenesList_mutex, scenesListHead, searchScene, oldTitle, newTitle);
}

int renameRoomTitle(const char* oldTitle, const char* newTitle) {
  return renameTitle(roomsList_mutex, roomsListHead, searchRoom, oldTitle, newTitle);
}

int renameScheduleTitle(const char* oldTitle, const char* newTitle) {
  return renameTitle(schedulesList_mutex, schedulesListHead, searchSchedule, oldTitle, newTitle);
}

int parseRename(const std::string& text) {
  int result = 0;
  json_error_t error;
  JsonPtr root(json_loadb(text.data(), text.size(), 0, &error));
  if (!root) {
    APP_LOG(6, "error: on line %d: %s\n", error.line, error.text);
  } else if (!json_is_array(root.get())) {
    APP_LOG(6, "root is not an array\n");
  } else {
    const char* words[3] = {nullptr, nullptr, nullptr};
    size_t i;
    const json_t* element;
    json_array_foreach(root.get(), i, element) {
      if (i >= 3) {
        APP_LOG(3, "at default\n");
        continue;
      }
      if (!json_is_string(element)) {
        APP_LOG(6, "data %d is not a string\n", static_cast<int>(i + 1));
        break;
      }
      words[i] = json_string_value(element);
    }
    static const struct {
      const char* group;
      int (*rename)(const char*, const char*);
    } groups[] = {{"macros", renameMacroTitle},
                  {"scenes", renameSceneTitle},
                  {"rooms", renameRoomTitle},
                  {"schedules", renameScheduleTitle}};
    for (const auto& g : groups)
      if (words[0] && std::strcmp(words[0], g.group) == 0)
        result = renamePassesLimit(words[1], words[2]) ? 0 : g.rename(words[1], words[2]);
  }
  root.reset();
  signalAllAppConfig();
  return result;
}

}  // namespace app
