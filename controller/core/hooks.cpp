// The installed service hooks, and the idle stand-in used until the service installs its own.
#include "hooks.h"

#include <atomic>

namespace {

class IdleHooks final : public ControllerHooks {
 public:
  int dravon_dbus_init() override { return -1; }
  std::string dravon_dbus_get_nvram(const char*) override { return ""; }
  void dravon_dbus_broadcast_app_event(uint16_t, uint16_t, uint8_t, uint8_t, const uint8_t*) override {}
  void dravon_dbus_signal_fw_version() override {}
  int dravon_dbus_switch_app(const char*, int32_t) override { return -1; }
  void dravon_dbus_set_nvram(const char*, const char*) override {}
  std::string UsercodereportToJsonstr() override { return ""; }
  void dravon_dbus_signal_buttom_status_change(int, int, int) override {}
  void initMemDbgMutex() override {}
  void listAllocated() override {}
  void ResetServiceState() override {}
};

IdleHooks idleHooks;
std::atomic<ControllerHooks*> installedHooks{nullptr};

}  // namespace

void installControllerHooks(ControllerHooks* hooks) { installedHooks.store(hooks, std::memory_order_release); }

ControllerHooks& controllerHooks() {
  ControllerHooks* h = installedHooks.load(std::memory_order_acquire);
  return h ? *h : idleHooks;
}
