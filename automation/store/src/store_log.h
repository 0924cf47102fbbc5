// Log lines of the configuration store, tagged "app" like the rest of the automation daemon.
#pragma once

#include <cstring>

#include "dravonlog.h"

#define APP_LOG(level, ...) dravon_log_write((level), __func__, __LINE__, "app", __VA_ARGS__)

namespace app {

// The value to log for a key: secrets are masked.
inline const char* loggable(const char* key, const char* value) {
  static const char* const secret[] = {"password", "camera_password", "token"};
  for (const char* s : secret)
    if (std::strcmp(key, s) == 0) return "***";
  return value;
}

}  // namespace app
