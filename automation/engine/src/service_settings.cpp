// Scene runs and engine settings over D-Bus ("com.DravonTech.app"): "doscene", the scene-execution
// check, daylight saving, and the sun times with the gateway's longitude and latitude.
#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/scene_exec.h"
#include "engine/startup.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kAppIface = "com.DravonTech.app";

void rereadLocation() {
  lon = nvramDouble("setastclock_lon");
  lat = nvramDouble("setastclock_lat");
}

// Runs the scene with that title, holding scenesList_mutex; replies the title either way.
bool app_dbus_doScene(dravon::dbus::Request& req) {
  std::string title;
  if (!stringArg(req, title)) return false;
  APP_LOG(3, "enter %s\n", __func__);
  APP_LOG(3, "scene name: %s\n", title.c_str());
  {
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    if (const Scene* scene = searchScene(scenesListHead, title.c_str())) doScene(scene);
  }
  return replyWith(req, title);
}

bool app_dbus_doScenemode(dravon::dbus::Request& req) {
  std::string word;
  if (!stringArg(req, word)) return false;
  APP_LOG(4, "scene name: %s\n", word.c_str());
  applyOnOff(word, Check_reply, "scene name 1: %s\n", "scene name 0: %s\n");
  return replyWith(req, word);
}

bool app_dbus_enableastclock(dravon::dbus::Request& req) {
  std::string word;
  if (!stringArg(req, word)) return false;
  APP_LOG(4, "scene name: %s\n", word.c_str());
  applyOnOff(word, enast, "enable astclock: %s\n", "disable astclock: %s\n");
  rereadLocation();
  return replyWith(req, word);
}

// "setastclock_lon" and "setastclock_lat": reread both and run the minute step at the next call.
bool setAstclockLocation(dravon::dbus::Request&) {
  rereadLocation();
  astclockflag = 1;
  return true;
}

bool app_dbus_setDST(dravon::dbus::Request&) {
  setDSTflag = 1;
  APP_LOG(3, "dbus setDST=1 \n");
  return true;
}

}  // namespace

void addSettingsHandlers(dravon::dbus::Service& service) {
  service.on_method(kAppIface, "doscene", app_dbus_doScene);
  service.on_method(kAppIface, "doscenemode", app_dbus_doScenemode);
  service.on_method(kAppIface, "setDST", app_dbus_setDST);
  service.on_method(kAppIface, "enableastclock", app_dbus_enableastclock);
  service.on_method(kAppIface, "setastclock_lon", setAstclockLocation);
  service.on_method(kAppIface, "setastclock_lat", setAstclockLocation);
}

}  // namespace app
