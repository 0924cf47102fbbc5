// What the automation daemon does once at start besides starting its parts: its settings file,
// the LAN MAC, the settings read from NVRAM, and its signal handling (SIGUSR1 asks for the
// schedule check on the main thread; SIGSEGV wakes the watchdog and ends the process).
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "app/config_json.h"

namespace app {

// <root>/etc/app.conf, "key=value" lines: the board-specific names the daemon uses.
struct AppSettings {
  std::string lan_interface = "eth2.2";  // whose MAC is the gateway's "mac"
  int push_sender_timeout = 60;           // seconds a push sender may run before it is killed
  // The largest configuration text that merges and renames may leave: 4 KiB up to what one bus
  // message carries (kBusTextMax); the board's data partition holds it with its backups.
  size_t config_max_bytes = kConfigMaxBytesDefault;
};
AppSettings loadAppSettings();

// The interface's hardware address as "%02X:%02X:%02X:%02X:%02X:%02X"; nothing when it cannot be
// read (the error is printed on standard error).
std::optional<std::string> getLanMac(const std::string& ifname);
// Keeps `text` (at most 31 characters) as tutkUUID; nothing (no answer) leaves it as it was.
void getTUTKUUID(const std::optional<std::string>& text);
// The engine settings of NVRAM: start-up flag, check box, location, sun times, gateway UUID,
// scene-execution check, edition switch. A missing value reads as the empty text (0).
void readEngineSettings();

// A "1" or "0" setting: "1" sets `flag` to 1 and logs `onLine`, "0" sets it to 0 and logs `offLine`
// (each line at level 4 with the text); any other text changes nothing.
void applyOnOff(const std::string& word, std::atomic<int>& flag, const char* onLine, const char* offLine);

// Installs the SIGUSR1 and SIGSEGV handlers; finds the watchdog wake-up program first, as the crash
// handler may only call async-signal-safe functions.
void installSignalHandlers();
// Whether a SIGUSR1 arrived since the last call.
bool takeScheduleRequest();
// The crash handler: a line on standard error, app_quit set, "killall -SIGUSR1 sysguard" started
// (fork and exec), exit status 1.
[[noreturn]] void sighandler(int sig);

}  // namespace app
