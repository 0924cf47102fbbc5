// Texts made safe for where they go: request texts for the log with their secrets masked, and
// device texts for D-Bus strings and JSON values as valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// `text` with the value of every member whose key names a secret (a key holding "password" in any
// case, such as "camera_password", or one of the door-code digits "code1" to "code6") replaced by
// "***", and every address's user and password part ("http://user:pw@host" becomes "http://host").
// Works on any text; a part that is not JSON is copied unchanged otherwise.
std::string MaskSecrets(std::string_view text);

// The bytes of `data` up to `max` or the first NUL, with every byte that is not part of a valid
// UTF-8 sequence replaced by '?', so the length stays the same.
std::string ValidUtf8(const char* data, size_t max);
inline std::string ValidUtf8(const uint8_t* data, size_t max) {
  return ValidUtf8(reinterpret_cast<const char*>(data), max);
}
