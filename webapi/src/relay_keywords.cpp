// Keywords that relay the request's value to the controller daemon or the automation daemon and
// print the reply, and "jsonsetall", which stores a new automation configuration and stamps the
// time of the change.
#include <httpd.h>  // first: the other server headers build on it

#include "dbus_client.h"
#include "keyword_support.h"
#include "keywords.h"

namespace dravon::webapi {

// A daemon that does not answer still counts as success: the command may have been carried out.
// A command longer than the controller takes is not sent and fails.
int zwaveJson(request_rec* r, const char* value) {
  if (!command_fits(r, value)) return 0;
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
