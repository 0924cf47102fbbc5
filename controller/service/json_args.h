// Readers of JSON command arguments: a value counts only when it has the expected JSON type.
#pragma once

#include <jansson.h>

#include <cstdint>

// The member's low 32 bits, signed, when it is a JSON integer; else `dflt`.
int32_t CommonGetJsonInt(const json_t* object, const char* key, int32_t dflt);
// The same for element `index` of an array.
int32_t CommonGetJsonArray(const json_t* array, size_t index, int32_t dflt);
// The member's text when it is a JSON string; else null.
const char* CommonGetJsonString(const json_t* object, const char* key);
