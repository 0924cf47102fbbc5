// The controller daemon on the D-Bus system bus: its service "com.dravon-tech.www.sdk" (set up by
// dravon_dbus_init), the signals it emits and the calls it makes to the automation daemon and the
// platform process. Every emitter and call goes out on the one sending connection, shared by all
// threads of the daemon; the core reaches the ones it needs through its hooks (sdk_hooks.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* kSdkBusName = "com.dravon-tech.www.sdk";
constexpr const char* kSdkObjectPath = "/com/DravonTech/sdk";
constexpr const char* kEventSignalIface = "com.DravonTech.signal.event";

// D-Bus service: 0 started, -1 failed.
int dravon_dbus_init();

// Signals. 0 when sent (triggerAPP and buttom_pressed: once the message was built), -1 otherwise.
int dravon_dbus_signal_command(const char* keyword);
int dravon_dbus_broadcast_event(const char* text);
int dravon_dbus_send_Kelvanu_signal(const char* json);
int dravon_dbus_send_signal(const char* text);
void dravon_dbus_broadcast_app_event(uint16_t eventCode, uint16_t gid, uint8_t channel, uint8_t length,
                                     const uint8_t* data);
void dravon_dbus_signal_fw_version();
void dravon_dbus_signal_buttom_status_change(int button1, int button2, int button3);

// Calls. switch_app: the reply's INT32, -1 without reply or connection, 0 when the message cannot
// be built. event_method: 1 with a reply, -1 otherwise. set_nvram: always 0.
int dravon_dbus_switch_app(const char* member, int32_t value);
int dravon_dbus_event_method(const char* destination, uint16_t eventCode, uint16_t gid, uint16_t channel);
int dravon_dbus_set_nvram(const char* key, const char* value, const char* destination, const char* iface);
// An NVRAM value through the platform process (5 s); nothing when it did not answer.
std::optional<std::string> dravon_dbus_get_nvram_text(const char* key);
// The same, "" when absent or unanswered.
std::string dravon_dbus_get_nvram(const char* key);

// The network-status byte that netstatus.command keeps (bits 0x01 and 0x02).
uint8_t GetNetStatus();
