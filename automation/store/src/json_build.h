// Building JSON objects from record fields. A text that is not valid UTF-8 is refused by jansson,
// and that key or element is left out.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

namespace app {

inline void putInt(json_t* object, const char* key, int64_t value) {
  json_object_set_new(object, key, json_integer(value));
}

inline void putText(json_t* object, const char* key, const std::string& value) {
  json_object_set_new(object, key, json_string(value.c_str()));
}

// Adds an owned value; a missing one is left out.
template <class Ptr>
void putValue(json_t* object, const char* key, Ptr value) {
  if (value) json_object_set_new(object, key, value.release());
}

template <class Ptr>
void appendValue(json_t* array, Ptr value) {
  if (value) json_array_append_new(array, value.release());
}

}  // namespace app
