// Reading the members of a configuration object: a key that is absent or holds another JSON type
// than the one expected counts as absent.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

#include "app/config_json.h"
#include "dravonlog.h"

namespace app {

inline const char* jsonString(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_string(v) ? json_string_value(v) : nullptr;
}

inline bool jsonInt(const json_t* object, const char* key, int64_t& out) {
  const json_t* v = json_object_get(object, key);
  if (!json_is_integer(v)) return false;
  out = json_integer_value(v);
  return true;
}

// The integer under `key`, or -1 when it is absent or not an integer (event filters).
inline int64_t jsonIntOrNegative(const json_t* object, const char* key) {
  int64_t v = -1;
  return jsonInt(object, key, v) ? v : -1;
}

// Parses a text whose root must be an object; nothing (logged) when it does not parse or is not one.
JsonPtr parseObject(const char* text, size_t size);

// Walks the members of an array that are objects, in order, up to the first one that is not (logged
// with `notObject` and its 1-based position). `each` gives 1 (changed), 0, or -1 to end the walk;
// the result is 1 when any member gave 1.
template <class Each>
int walkObjects(const json_t* array, const char* notObject, Each each) {
  int changed = 0;
  size_t i;
  const json_t* member;
  json_array_foreach(array, i, member) {
    if (!json_is_object(member)) {
      dravon_log_write(6, "walkObjects", __LINE__, "app", notObject, static_cast<int>(i + 1));
      break;
    }
    int r = each(member);
    if (r < 0) break;
    changed |= r;
  }
  return changed;
}

// Stores a string member through JsonStrCopy (logged, secrets masked); true when it was a string.
bool storeText(const json_t* object, const char* key, std::string& dst);
// Stores an integer member (logged); true when it was an integer.
bool storeInt(const json_t* object, const char* key, int64_t& dst);

// Whether a key text fits its field; logs the refusal otherwise.
bool keyFits(const char* what, const char* key, size_t max);

}  // namespace app
