// The engine as the configuration store sees it: scene runs while a reload restores a pending
// alarm, the event-log signals, NVRAM reads through the platform process, the status values the
// event-log text prints, and the sun times to send again. Installed before the configuration loads.
#pragma once

#include "app/engine.h"

namespace app {

class AppEngineImpl final : public AppEngine {
 public:
  void doScene(const Scene* scene) override;
  int dbus_signal_event(const std::string& text, const std::string& name) override;
  std::optional<std::string> app_dbus_get_nvram(const std::string& key) override;
  EngineStatus status() override;
  void clearSunTimes() override;
};

}  // namespace app
