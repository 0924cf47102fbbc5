// What the keyword families of "network.cgi" share: printing a text or a reply, settings through
// the platform process, calls to the automation daemon, the notice to the controller daemon and
// the two change stamps. Every call blocks the request until its reply or its time-out.
#pragma once

#include <httpd.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace dravon::webapi {

constexpr const char* kSdkBus = "com.dravon-tech.www.sdk";
constexpr const char* kAppBus = "com.dravon-tech.www.app";
constexpr const char* kAppIface = "com.DravonTech.app";
constexpr const char* kWatchdogBus = "com.dravon-tech.www.sysguard";
constexpr const char* kWatchdogIface = "com.DravonTech.watchdog";

// The last stamps this server process wrote (seconds since the epoch); NVRAM holds the same under
// the same keys, for "jsongetupdate" and the automation daemon.
extern std::atomic<int32_t> jsonsetall_number;
extern std::atomic<int32_t> jsongetuserdata_number;

// A missing text as it is printed and placed into texts and command lines.
inline const char* or_null(const char* text) { return text ? text : "(null)"; }
// A missing text where a handler compares it or tests it for emptiness.
inline const char* or_empty(const char* text) { return text ? text : ""; }

// Prints "%s<br>", "(null)<br>" for a missing text.
void print_text(request_rec* r, const char* text);
// Prints "%s<br>" when a reply came: 1, else 0.
int print_reply(request_rec* r, const char* reply);
// The automation daemon's `member` of "com.DravonTech.app" with `value` (5 s): the reply or NULL.
const char* engine_call(request_rec* r, const char* member, const char* value);
// The engine call, its reply printed when one came: 1, else 0.
int relay_to_app(request_rec* r, const char* value, const char* member);
// Prints the stored text of a setting; 1.
int print_setting(request_rec* r, const char* key);
// Sets a setting (no commit): the platform's reply when it is the value sent, else NULL. The
// platform answers the text it holds under the key after the set, so no reply, or the old text (a
// set the board's NVRAM block has no room for), is a failed set.
const char* set_setting(request_rec* r, const char* key, const char* value);
// A setting and the text to store under it.
struct Setting {
  const char* key;
  const char* value;
};
// Sets the settings in order (no commit): true when all were stored. When one is not stored, the
// ones set before it get their old texts back, so none is left changed; a setting that others
// follow is not set when its old text cannot be read. One get per setting before the last.
bool set_settings(request_rec* r, std::initializer_list<Setting> settings);
// Sets a setting and commits it: the set reply, or NULL (nothing committed) when the set failed.
const char* store_setting(request_rec* r, const char* key, const char* value);
// Sets a setting (no commit) when `valid`: 1 when it was stored; else 0.
int set_when(request_rec* r, bool valid, const char* key, const char* value);
// Whether a JSON command is within what the controller daemon takes (a longer one is logged and
// must not be sent).
bool command_fits(request_rec* r, const char* json);
// "userdata_change" to the controller daemon (5 s, reply not used).
void notify_user_data_change(request_rec* r);
// Stamp the time of a configuration or user-data change into the word and NVRAM (not committed);
// the stamp.
int32_t stamp_configuration_change(request_rec* r);
int32_t stamp_user_data(request_rec* r);

}  // namespace dravon::webapi
