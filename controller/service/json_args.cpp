// Typed readers of request arguments.
#include "json_args.h"

#include "dravonlog.h"
#include "json_views.h"

namespace {
int32_t Low32(json_int_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
}  // namespace

int32_t CommonGetJsonInt(const json_t* object, const char* key, int32_t dflt) {
  const json_t* v = json_object_get(object, key);
  return json_is_integer(v) ? Low32(json_integer_value(v)) : dflt;
}

int32_t CommonGetJsonArray(const json_t* array, size_t index, int32_t dflt) {
  const json_t* v = json_array_get(array, index);
  int32_t res = dflt;
  if (json_is_integer(v)) {
    res = Low32(json_integer_value(v));
    DRAVON_LOG(3, TAG_API, "1. jason array read res=%d\n", res);
  }
  DRAVON_LOG(3, TAG_API, "2. jason array read res=%d\n", res);
  return res;
}

const char* CommonGetJsonString(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_string(v) ? json_string_value(v) : nullptr;
}
