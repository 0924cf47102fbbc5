// Keywords of the automation daemon's settings: configuration deletes and renames, the event logs,
// scenes, the daylight-saving and astronomical-clock settings, the switches, the configuration
// lock, the phone app's user data and check boxes, and the configuration backups. Settings are
// stored as sent, never checked; the daemon reads them back from NVRAM. A setting that could not
// be stored fails its keyword before the daemon is told.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>

#include <cstring>

#include "dbus_client.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "platform.h"

namespace dravon::webapi {
namespace {

constexpr const char* kSwitchIface = "com.DravonTech.switch.app";

// A configuration write: 0 only on the daemon's explicit refusal (0), so a missing reply counts as
// done.
int config_write(request_rec* r, const char* member, const char* value) {
  return apache_dbus_send_str_ret_int(r, value, {kAppBus, kAppIface, member, 3000}) == 0 ? 0 : 1;
}

// The daemon reads the setting back while it handles the call: set first, then call, then commit.
// False when the set failed: the daemon is not told. `reply` receives the daemon's reply.
bool set_then_tell(request_rec* r, const char* key, const char* value, const char** reply = nullptr) {
  if (!set_setting(r, key, value)) return false;
  const char* answer = engine_call(r, key, value);
  platform_nvram_commit(r);
  if (reply) *reply = answer;
  return true;
}

// "%d<br>" with the reply of a configuration-file member (-1 when none came).
int config_file(request_rec* r, const char* member) {
  ap_rprintf(r, "%d<br>", apache_dbus_send_int_ret_int(r, 1, {kAppBus, kSwitchIface, member, 3000}));
  return 1;
}

int store_and_print(request_rec* r, const char* key, const char* value) {
  const char* stored = store_setting(r, key, value);
  if (!stored) return 0;
  print_text(r, stored);
  return 1;
}

int store_and_notify(request_rec* r, const char* key, const char* value) {
  const char* stored = store_setting(r, key, value);
  if (!stored) return 0;
  notify_user_data_change(r);
  print_text(r, stored);
  return 1;
}

}  // namespace

int jsonDel(request_rec* r, const char* value) {
  stamp_configuration_change(r);
  return config_write(r, "jsondel", value);
}

int jsonRename(request_rec* r, const char* value) {
  stamp_configuration_change(r);
  int result = config_write(r, "jsonrename", value);
  stamp_configuration_change(r);
  return result;
}

int jsonGetEvent(request_rec* r, const char* value) { return relay_to_app(r, value, "jsongeteventbyseq"); }
int jsonGetMacroEvent(request_rec* r, const char* value) { return relay_to_app(r, value, "jsongetmacroeventbyseq"); }
int doScene(request_rec* r, const char* value) { return relay_to_app(r, value, "doscene"); }

int doSceneMode(request_rec* r, const char* value) {
  const char* reply = nullptr;
  return set_then_tell(r, "doscenemode", value, &reply) ? print_reply(r, reply) : 0;
}
int getDoSceneMode(request_rec* r, const char*) { return print_setting(r, "doscenemode"); }

int setDST(request_rec* r, const char* value) { return print_reply(r, store_setting(r, "setDST", value)); }

// The daemon rereads its daylight-saving settings on "setDST" and never answers it.
int getDST(request_rec* r, const char* value) {
  engine_call(r, "setDST", value);
  return print_setting(r, "setDST");
}

int setSavingTime(request_rec* r, const char* value) { return store_and_print(r, "setsavingtime", value); }
int getSavingTime(request_rec* r, const char*) { return print_setting(r, "setsavingtime"); }

int enableAstClock(request_rec* r, const char* value) {
  const char* reply = nullptr;
  if (!set_then_tell(r, "enableastclock", value, &reply)) return 0;
  print_text(r, reply);
  return 1;
}
int getEnableAstClock(request_rec* r, const char*) { return print_setting(r, "enableastclock"); }

int setAstClockLon(request_rec* r, const char* value) { return set_then_tell(r, "setastclock_lon", value) ? 1 : 0; }
int getAstClockLon(request_rec* r, const char*) { return print_setting(r, "setastclock_lon"); }

int setAstClockLat(request_rec* r, const char* value) { return set_then_tell(r, "setastclock_lat", value) ? 1 : 0; }
int getAstClockLat(request_rec* r, const char*) { return print_setting(r, "setastclock_lat"); }

int enableSwitchAll(request_rec* r, const char* value) { return store_and_print(r, "enableswitchall", value); }
int enableTimer(request_rec* r, const char* value) { return store_and_print(r, "enabletimer", value); }

// Only a change is stored, committed and told to the daemon; a missing stored text counts as "".
int enableLock(request_rec* r, const char* value) {
  const char* stored = platform_nvram_get(r, "enablelock");
  if (std::strcmp(stored ? stored : "", value) == 0) {
    print_text(r, nullptr);
    return 1;
  }
  const char* reply = store_setting(r, "enablelock", value);
  if (!reply) return 0;
  engine_call(r, "enablelock", value);
  print_text(r, reply);
  return 1;
}
int getEnableLock(request_rec* r, const char*) { return print_setting(r, "enablelock"); }

// The daemon does not serve "p2preconnect": the call ends at its time-out.
int p2pReconnect(request_rec* r, const char* value) {
  if (!set_then_tell(r, "p2preconnect", value)) return 0;
  print_text(r, ap_escape_html(r->pool, value));
  return 1;
}
int getP2pReconnect(request_rec* r, const char*) { return print_setting(r, "p2preconnect"); }

int jsonSetUserData(request_rec* r, const char* value) {
  if (!set_setting(r, "jsonsetuserdata", value)) return 0;
  DRAVON_LOG(4, "apache", "@@@@@ jsonsetuserdata\n");
  int32_t stamp = stamp_user_data(r);
  platform_nvram_commit(r);
  notify_user_data_change(r);
  ap_rprintf(r, "%d<br>", static_cast<int>(stamp));
  return 1;
}
int jsonGetUserData(request_rec* r, const char*) { return print_setting(r, "jsonsetuserdata"); }

int jsonSetCheckbox(request_rec* r, const char* value) { return store_and_notify(r, "jsonsetcheckbox", value); }
int jsonGetCheckbox(request_rec* r, const char*) { return print_setting(r, "jsonsetcheckbox"); }
int jsonSetCheckbox2(request_rec* r, const char* value) { return store_and_notify(r, "jsonsetcheckbox2", value); }
int jsonGetCheckbox2(request_rec* r, const char*) { return print_setting(r, "jsonsetcheckbox2"); }

int removeAppConfig(request_rec* r, const char*) { return config_file(r, "resetConfig"); }
int backupAppConfig(request_rec* r, const char*) { return config_file(r, "backupConfig"); }

int restoreAppConfig(request_rec* r, const char*) {
  stamp_configuration_change(r);
  return config_file(r, "restoreConfig");
}

int restoreAppConfig2(request_rec* r, const char*) {
  stamp_configuration_change(r);
  return config_file(r, "restoreConfig2");
}

}  // namespace dravon::webapi
