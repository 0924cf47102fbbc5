// What the configuration store calls in the automation engine: running a scene while a reload
// restores a pending home-security resume, the event-log signals, NVRAM reads through the platform
// process, and the engine status values that the event-log text prints. The automation daemon
// installs its engine; until then an idle stand-in runs nothing, sends nothing and reads nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/records.h"

namespace app {

// The engine values printed in the event-log texts.
struct EngineStatus {
  uint32_t checkbox = 0;
  int32_t scene_exec_check_enable = 0;
  int32_t scene_success = 0;
  int32_t deoscene_n_run = 0;
  int32_t scene_device_success_number = 0;
  int32_t scene_device_number_total = 0;
  int32_t gateway_app_star = 0;
  std::string lan_mac;
};

class AppEngine {
 public:
  virtual ~AppEngine() = default;
  // Turns the scene's comps into timed device commands; keeps no reference to the scene.
  virtual void doScene(const Scene* scene) = 0;
  // Sends `text` as the signal `name` on "com.DravonTech.signal.eventLog"; 0 queued, -1 failed.
  virtual int dbus_signal_event(const std::string& text, const std::string& name) = 0;
  // One NVRAM key from the platform process; nothing when it did not answer.
  virtual std::optional<std::string> app_dbus_get_nvram(const std::string& key) = 0;
  virtual EngineStatus status() = 0;
  // Sets the stored sunrise and sunset to 0, so that the next sun-time check sends both again.
  virtual void clearSunTimes() = 0;
};

// Installs the engine (not owned); nullptr brings back the idle stand-in.
void installAppEngine(AppEngine* engine);
AppEngine& appEngine();

}  // namespace app
