// The engine services the configuration store calls, on the engine's own functions and globals.
#include "engine/engine_services.h"

#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/scene_exec.h"

namespace app {

void AppEngineImpl::doScene(const Scene* scene) { app::doScene(scene); }

int AppEngineImpl::dbus_signal_event(const std::string& text, const std::string& name) {
  return app::dbus_signal_event(text, name);
}

std::optional<std::string> AppEngineImpl::app_dbus_get_nvram(const std::string& key) {
  return app::app_dbus_get_nvram(key);
}

EngineStatus AppEngineImpl::status() {
  EngineStatus st;
  st.checkbox = checkbox.load();
  st.scene_exec_check_enable = scene_exec_check_enable.load();
  st.scene_success = scene_success.load();
  st.deoscene_n_run = deoscene_n_run.load();
  st.scene_device_success_number = scene_device_success_number.load();
  st.scene_device_number_total = scene_device_number_total.load();
  st.gateway_app_star = gateway_app_star.load();
  st.lan_mac = lan_mac.get();
  return st;
}

void AppEngineImpl::clearSunTimes() {
  sunrise = 0;
  sunset = 0;
}

}  // namespace app
