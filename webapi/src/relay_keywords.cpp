// Keywords that relay the request's value to the controller daemon or the automation daemon and
// print the reply, and "jsonsetall", which stores a new automation configuration and stamps the
// time of the change.
#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <chrono>

#include "dbus_client.h"
#include "dravon/clock.h"
#include "keywords.h"
#include "platform.h"

namespace dravon::webapi {
namespace {

constexpr const char* kSdkBus = "com.dravon-tech.www.sdk";
constexpr const char* kAppBus = "com.dravon-tech.www.app";
constexpr const char* kAppIface = "com.DravonTech.app";

// Prints the reply as "%s<br>"; 1 when one came.
int print_reply(request_rec* r, const char* reply) {
  if (!reply) return 0;
  ap_rprintf(r, "%s<br>", reply);
  return 1;
}

int relay_to_app(request_rec* r, const char* value, const char* member) {
  return print_reply(r, apache_dbus_string_message(r, value, kAppBus, kAppIface, member));
}

void stamp_configuration_change(request_rec* r) {
  auto now = std::chrono::system_clock::to_time_t(Clock::get().wall());
  platform_nvram_set(r, "jsonsetall_number", apr_psprintf(r->pool, "%d", static_cast<int>(now)));
}

}  // namespace

// A daemon that does not answer still counts as success: the command may have been carried out.
int zwaveJson(request_rec* r, const char* value) {
  print_reply(r, apache_dbus_string_message(r, value, kSdkBus, "com.DravonTech.json.command", "command"));
  return 1;
}

int zwaveCommand(request_rec* r, const char* value) {
  return print_reply(r, apache_dbus_string_message(r, value, kSdkBus, "com.DravonTech.easy.command", "name"));
}

int jsonGetTitles(request_rec* r, const char* value) { return relay_to_app(r, value, "jsongettitles"); }
int jsonGetGroup(request_rec* r, const char* value) { return relay_to_app(r, value, "jsongetgroup"); }
int jsonGetAll(request_rec* r, const char* value) { return relay_to_app(r, value, "jsongetall"); }

// Fails only when the automation daemon answers 0 (the configuration was refused or unchanged).
int jsonSetAll(request_rec* r, const char* value) {
  stamp_configuration_change(r);
  int ret = apache_dbus_send_str_ret_int(r, value, {kAppBus, kAppIface, "jsonsetall", 3000});
  stamp_configuration_change(r);
  return ret == 0 ? 0 : 1;
}

}  // namespace dravon::webapi
