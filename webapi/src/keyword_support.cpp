// Printing, settings, engine calls and change stamps of the keyword handlers.
#include "keyword_support.h"

#include <apr_strings.h>
#include <http_protocol.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "dbus_client.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "module.h"
#include "platform.h"

namespace dravon::webapi {

std::atomic<int32_t> jsonsetall_number{0};
std::atomic<int32_t> jsongetuserdata_number{0};

namespace {

int32_t stamp(request_rec* r, std::atomic<int32_t>& word, const char* key) {
  auto now = static_cast<int32_t>(std::chrono::system_clock::to_time_t(Clock::get().wall()));
  word = now;
  platform_nvram_set(r, key, apr_psprintf(r->pool, "%d", now));
  return now;
}

}  // namespace

void print_text(request_rec* r, const char* text) { ap_rprintf(r, "%s<br>", or_null(text)); }

int print_reply(request_rec* r, const char* reply) {
  if (!reply) return 0;
  print_text(r, reply);
  return 1;
}

const char* engine_call(request_rec* r, const char* member, const char* value) {
  return apache_dbus_string_message(r, value, kAppBus, kAppIface, member);
}

int relay_to_app(request_rec* r, const char* value, const char* member) {
  return print_reply(r, engine_call(r, member, value));
}

int print_setting(request_rec* r, const char* key) {
  print_text(r, platform_nvram_get(r, key));
  return 1;
}

const char* set_setting(request_rec* r, const char* key, const char* value) {
  const char* reply = platform_nvram_set(r, key, value);
  if (reply && std::strcmp(reply, value) == 0) return reply;
  DRAVON_LOG(6, "apache", "setting %s not stored\n", key);
  return nullptr;
}

bool set_settings(request_rec* r, std::initializer_list<Setting> settings) {
  std::vector<Setting> done;  // with their old texts
  for (const Setting& s : settings) {
    const bool last = &s == std::prev(settings.end());
    const char* old = last ? nullptr : platform_nvram_get(r, s.key);
    if ((!last && !old) || !set_setting(r, s.key, s.value)) {
      for (auto it = done.rbegin(); it != done.rend(); ++it) set_setting(r, it->key, it->value);
      return false;
    }
    done.push_back({s.key, old});
  }
  return true;
}

const char* store_setting(request_rec* r, const char* key, const char* value) {
  const char* stored = set_setting(r, key, value);
  if (stored) platform_nvram_commit(r);
  return stored;
}

int set_when(request_rec* r, bool valid, const char* key, const char* value) {
  return valid && set_setting(r, key, value) ? 1 : 0;
}

bool command_fits(request_rec* r, const char* json) {
  const apr_size_t length = std::strlen(json), limit = command_limit(r);
  if (length <= limit) return true;
  DRAVON_LOG(6, "apache", "JSON command of %" APR_SIZE_T_FMT " bytes refused (the controller takes %" APR_SIZE_T_FMT
             ")\n", length, limit);
  return false;
}

void notify_user_data_change(request_rec* r) {
  apache_dbus_string_message(r, "userdata_change", kSdkBus, "com.DravonTech.easy.command", "name");
}

int32_t stamp_configuration_change(request_rec* r) { return stamp(r, jsonsetall_number, "jsonsetall_number"); }

int32_t stamp_user_data(request_rec* r) { return stamp(r, jsongetuserdata_number, "jsongetuserdata_number"); }

}  // namespace dravon::webapi
