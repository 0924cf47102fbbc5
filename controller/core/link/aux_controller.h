// State reported by the auxiliary controller (LEDs, buttons, battery, sound, clock, version) and the
// handling of its reply frames. Written by the serial thread, read by the commands that query it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

extern std::atomic<uint8_t> gSystemLedLogo, gSystemLedAround, gSystemLedMisc;
extern std::atomic<uint8_t> gBatteryState, gBatteryAdc, gSoundStyle, gM0FuncSwitch, gM0MainVersion, gM0Version;
extern std::atomic<uint8_t> gLastBtnState, gSystemButton1, gSystemButton2, gSystemButton3, gSystemButtonStatus;
extern std::mutex gTM_RtcLock;
extern struct tm gTM_Rtc;

// Acts on one valid auxiliary-controller frame of `n` bytes.
void HandleDravonSerialData(const uint8_t* f, size_t n);
