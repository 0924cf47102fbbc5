// Log lines of the configuration store, tagged "app" like the rest of the automation daemon.
#pragma once

#include <string_view>

#include "dravonlog.h"

#define APP_LOG(level, ...) dravon_log_write((level), __func__, __LINE__, "app", __VA_ARGS__)

namespace app {

// The keys whose values stay out of the log.
inline bool isSecretKey(std::string_view key) {
  return key == "password" || key == "camera_password" || key == "token";
}

// The value to log for a key: secrets are masked.
inline const char* loggable(const char* key, const char* value) { return isSecretKey(key) ? "***" : value; }

}  // namespace app
