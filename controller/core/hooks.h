// What the core calls in the daemon's service layer: the D-Bus service and its signals, NVRAM reads
// and writes through the platform process, the automation daemon's home scene, the user-code text, allocation tracking, cameras, and the reset of the service's share of the
// controller's state. The service installs its hooks at start-up (InstallSdkServiceHooks); until
// then an idle stand-in starts nothing, sends nothing and reads nothing, so the core links and runs
// without the service.
#pragma once

#include <cstdint>
#include <string>

class ControllerHooks {
 public:
  // D-Bus service: 0 started, -1 failed.
  virtual int dravon_dbus_init() = 0;
  // An NVRAM value through the platform process; "" when absent or unanswered.
  virtual std::string dravon_dbus_get_nvram(const char* key) = 0;
  // Any thread that queues a response event.
  virtual void dravon_dbus_broadcast_app_event(uint16_t eventCode, uint16_t gid, uint8_t channel, uint8_t length,
                                               const uint8_t* data) = 0;
  virtual void dravon_dbus_signal_fw_version() = 0;
  // The automation daemon's "com.DravonTech.switch.app" member with one value (1 s): its reply, -1
  // without one. Blocks; called from the quick job worker.
  virtual int dravon_dbus_switch_app(const char* member, int32_t value) = 0;
  // Stores an NVRAM value through the platform process (5 s). Blocks; quick job worker.
  virtual void dravon_dbus_set_nvram(const char* key, const char* value) = 0;
  // The last User Code Report (controller.h, UserCodeState) as compact JSON text; "" when none could
  // be built.
  virtual std::string UsercodereportToJsonstr() = 0;
  // Serial thread, on a button report of the auxiliary controller.
  virtual void dravon_dbus_signal_buttom_status_change(int button1, int button2, int button3) = 0;
  virtual void initMemDbgMutex() = 0;
  // Main thread, on SIGUSR1.
  virtual void listAllocated() = 0;
  // Back to the start-up values of what the service keeps (ResetControllerState calls it).
  virtual void ResetServiceState() = 0;
  // Cameras: WS-Discovery opened at start-up (main thread) and closed at shut-down (main thread or
  // the termination handler's path).
  virtual void onvif_init() {}
  virtual void onvif_close() {}

 protected:
  // Never deleted through the interface: an installed object lives as long as the process.
  ~ControllerHooks() = default;
};

// Installs the hooks (not owned; they must outlive every thread of the core); nullptr brings back
// the idle stand-in.
void installControllerHooks(ControllerHooks* hooks);
ControllerHooks& controllerHooks();
