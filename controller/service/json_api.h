// The JSON command API of the controller daemon: one request text in, one reply out. The D-Bus
// service is its caller; requests run one at a time on the caller's thread.
#pragma once

#include <jansson.h>

#include <memory>
#include <optional>
#include <string>

struct JsonDecref {
  void operator()(json_t* j) const { json_decref(j); }
};
// An owned reference to a JSON value.
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;

// Replies are printed compact, ASCII-escaped, with sorted keys (0xE0).
constexpr size_t kJsonReplyFlags = JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS;

// The reply object; nothing for a null text, a text under 2 characters or one that is not JSON.
JsonPtr DravonJsonHandler(const char* text);
// The reply printed; nothing when DravonJsonHandler gave none.
std::optional<std::string> SDKJsonHandlerForStrOnly(const char* text);
