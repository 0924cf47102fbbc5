// What the web module asks of the board's platform process ("com.dravon-tech.www.platform"):
// NVRAM settings, administration (model, command lines), network and Wi-Fi members.
#pragma once

#include <httpd.h>

#include "command_line.h"
#include "dbus_client.h"

namespace dravon::webapi {

constexpr const char* kPlatformBus = "com.dravon-tech.www.platform";
constexpr const char* kPlatformNvram = "com.DravonTech.platform.nvram";
constexpr const char* kPlatformAdmin = "com.DravonTech.platform.admin";
constexpr const char* kPlatformNet = "com.DravonTech.platform.net";
constexpr const char* kPlatformWifiMode = "com.DravonTech.platform.wifi.mode";
constexpr const char* kPlatformWifiSta = "com.DravonTech.platform.wifi.STA";
constexpr const char* kPlatformWifiSsid = "com.DravonTech.platform.wifi.ssid";
constexpr const char* kPlatformConfig = "com.DravonTech.platform.config";
constexpr const char* kPlatformZonthera = "com.DravonTech.platform.zonthera";

// An NVRAM setting (block 1), or NULL when the platform did not answer.
inline const char* platform_nvram_get(request_rec* r, const char* key) {
  return apache_dbus_get_nvram(r, key, kPlatformBus, kPlatformNvram);
}
// Stores a setting; the stored value as the platform replies it, or NULL.
inline const char* platform_nvram_set(request_rec* r, const char* key, const char* value) {
  return apache_dbus_set_nvram(r, key, value, kPlatformBus, kPlatformNvram);
}
// Makes the stored settings lasting; the platform's result, 0 without a reply.
inline int platform_nvram_commit(request_rec* r) { return apache_dbus_commit_nvram(r, kPlatformBus, kPlatformNvram); }
// The gateway model ("KVQA", "KVQB", "KVQB_O", "KVQC"), or NULL.
inline const char* platform_get_model(request_rec* r) {
  return apache_dbus_string_message(r, "getModel", kPlatformBus, kPlatformAdmin, "getModel");
}
// Has the platform run a command line built with CommandLine (every value quoted); its result, or
// -1 when no reply came within `timeout_ms`.
inline int platform_do_system(request_rec* r, const char* line, int32_t timeout_ms = 3000) {
  return apache_dbus_send_str_ret_int(r, line, {kPlatformBus, kPlatformAdmin, "doSystem", timeout_ms});
}
inline int platform_do_system(request_rec* r, const CommandLine& line, int32_t timeout_ms = 3000) {
  return platform_do_system(r, line.str().c_str(), timeout_ms);
}

}  // namespace dravon::webapi
