// "com.DravonTech.switch.app" over D-Bus: arming and disarming the home-security alarm, and the
// configuration files (reset, backup rotation, restore from either backup generation). Each file
// operation runs under app_config_mutex inside the store.
#include "app/config_files.h"
#include "app/store.h"
#include "engine/home_scene.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kSwitchIface = "com.DravonTech.switch.app";

bool app_dbus_setHomeScene(dravon::dbus::Request& req) {
  int32_t enabled = 0;
  if (!int32Arg(req, enabled)) return false;
  APP_LOG(3, "enable: %d\n", enabled);
  setHomeSceneEnable(enabled);
  return replyWith(req, int32_t{1});
}

bool app_dbus_reset_config(dravon::dbus::Request& req) {
  int32_t unused = 0;
  if (!int32Arg(req, unused)) return false;
  APP_LOG(3, "app config reset\n");
  resetConfig();
  return replyWith(req, int32_t{1});
}

bool app_dbus_backup_config(dravon::dbus::Request& req) {
  int32_t unused = 0;
  if (!int32Arg(req, unused)) return true;  // counted as handled, as it always was
  APP_LOG(4, "app_dbus_backup_config\n");
  return replyWith(req, int32_t{backupConfig()});
}

// The restores: from the first (`generation` 1) or second backups, then a reload.
bool restore(dravon::dbus::Request& req, int generation, bool logged) {
  int32_t unused = 0;
  if (!int32Arg(req, unused)) return false;
  if (logged) APP_LOG(4, "app_dbus_restore_config\n");
  return replyWith(req, int32_t{restoreConfig(generation)});
}

}  // namespace

void addSwitchHandlers(dravon::dbus::Service& service) {
  using dravon::dbus::Request;
  service.on_method(kSwitchIface, "setHomeScene", app_dbus_setHomeScene);
  service.on_method(kSwitchIface, "resetConfig", app_dbus_reset_config);
  service.on_method(kSwitchIface, "backupConfig", app_dbus_backup_config);
  service.on_method(kSwitchIface, "restoreConfig", [](Request& req) { return restore(req, 1, true); });
  service.on_method(kSwitchIface, "restoreConfig2", [](Request& req) { return restore(req, 2, false); });
  service.on_method(kSwitchIface, "backupDravonData", [](Request& req) { return restore(req, 1, false); });
}

}  // namespace app
