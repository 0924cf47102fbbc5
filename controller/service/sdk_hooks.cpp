// The core's hooks answered by the service's own functions.
#include "sdk_hooks.h"

#include "dbus_service.h"
#include "hooks.h"
#include "json_views.h"
#include "mem_debug.h"
#include "onvif.h"
#include "service_state.h"

namespace {

class SdkServiceHooks final : public ControllerHooks {
 public:
  int dravon_dbus_init() override { return ::dravon_dbus_init(); }
  std::string dravon_dbus_get_nvram(const char* key) override { return ::dravon_dbus_get_nvram(key); }
  void dravon_dbus_broadcast_app_event(uint16_t eventCode, uint16_t gid, uint8_t channel, uint8_t length,
                                       const uint8_t* data) override {
    ::dravon_dbus_broadcast_app_event(eventCode, gid, channel, length, data);
  }
  void dravon_dbus_signal_fw_version() override { ::dravon_dbus_signal_fw_version(); }
  int dravon_dbus_switch_app(const char* member, int32_t value) override {
    return ::dravon_dbus_switch_app(member, value);
  }
  void dravon_dbus_set_nvram(const char* key, const char* value) override {
    ::dravon_dbus_set_nvram(key, value, "com.dravon-tech.www.platform", "com.DravonTech.platform.nvram");
  }
  std::string UsercodereportToJsonstr() override { return ::UsercodereportToJsonstr(); }
  void dravon_dbus_signal_buttom_status_change(int button1, int button2, int button3) override {
    ::dravon_dbus_signal_buttom_status_change(button1, button2, button3);
  }
  void initMemDbgMutex() override { ::initMemDbgMutex(); }
  void listAllocated() override { ::listAllocated(); }
  void ResetServiceState() override { ::ResetServiceState(); }
  void onvif_init() override { ::onvif_init(); }
  void onvif_close() override { ::onvif_close(); }
};

// Trivially destructible: threads that outlive main may still emit through it.
SdkServiceHooks gHooks;

}  // namespace

void InstallSdkServiceHooks() { installControllerHooks(&gHooks); }
