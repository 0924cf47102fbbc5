// What the automation daemon sends on its own initiative, on its sending connection `dbus_conn`:
// JSON commands to the controller daemon (signals, or method calls that wait for the JSON reply),
// the watchdog's keep-alive, the event-log signals, and NVRAM reads through the platform process.
// Safe from any thread; a method call blocks only the calling thread, up to its time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dravon/dbus.h"

namespace app {

// The sending connection; nullptr until app_dbus_init opened it (every send then logs and fails).
extern std::atomic<dravon::dbus::Connection*> dbus_conn;

// The longest text the daemon puts into one reply or signal. The bus carries messages of up to
// 8 MiB and queues up to 4 MiB for one connection (platform/dbus/gateway-bus.conf); a larger
// message would be dropped on the way or cost the daemon its connection.
constexpr size_t kBusTextMax = 3u << 20;

constexpr int kSdkCallTimeoutMs = 2000;
constexpr int kNvramTimeoutMs = 1000;

// The command texts: {"control":{...}} printed compact, ASCII-escaped, keys sorted. A negative
// channel leaves "chid" out.
std::string queryText(const std::string& cmd, int64_t uid);
std::string deviceCommandText(const std::string& cmd, int64_t uid, int64_t channel, int64_t value);
std::string temperatureCommandText(const std::string& cmd, int64_t uid, int64_t channel, int64_t temperature);
std::string sysSoundText(int64_t value);

// A query to the controller daemon; its JSON reply, or nothing after the time-out.
std::optional<std::string> sendDravonSdkCmd(const std::string& cmd, int64_t uid);
// A device command as a "command" signal (fire and forget).
void sendZwaveCmd(const std::string& cmd, int64_t uid, int64_t channel, int64_t value);
// A thermostat set-point as a method call whose reply is ignored.
void sendZwaveTempCmd(const std::string& cmd, int64_t uid, int64_t channel, int64_t temperature);
// The built-in siren's sound as a "command" signal.
void sendDravonSdkSysSound(int64_t value);
// One JSON text to the controller daemon's method "command"; its reply text, or nothing.
std::optional<std::string> app_dbus_send_json_cmd(const std::string& text);
// One NVRAM value from the platform process, or nothing when it did not answer.
std::optional<std::string> app_dbus_get_nvram(const std::string& key);
// The signals: 0 queued, -1 failed (also for a text longer than kBusTextMax).
int dbus_signal_json_command(const std::string& text);
int dbus_signal_json_kick_dog(uint16_t kickflag);
int dbus_signal_event(const std::string& text, const std::string& member);

// NVRAM values as the engine reads them: no answer is the empty text, which reads as 0.
std::string nvramText(const std::string& key);
// The leading decimal digits (with a sign) of the value; 0 when there are none.
long nvramInt(const std::string& key);
// The value as a decimal floating-point number; 0.0 when it is none.
double nvramDouble(const std::string& key);

}  // namespace app
