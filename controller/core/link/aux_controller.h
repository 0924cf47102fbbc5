// The auxiliary controller ("M0") on the shared serial port: its commands by name, and the handling
// of its reply frames, whose values (LEDs, buttons, battery, sound, clock, version) the serial
// thread keeps in ctl().m0 for the commands that query them. Its requests are in link/requests.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 2 of an auxiliary-controller frame; the frame's header byte says set, get or reply.
enum AuxCommand : uint8_t {
  M0_LED_LOGO = 0x10,
  M0_LED_AROUND = 0x11,
  M0_LED_MISC = 0x12,
  M0_BUTTON = 0x15,
  M0_BATTERY_STATE = 0x16,
  M0_BATTERY_ADC = 0x17,
  M0_SOUND = 0x1A,
  M0_FUNC_SWITCH = 0xC1,
  M0_MAIN_VERSION = 0xC2,
  M0_SUB_VERSION = 0xC3,
  M0_TRACE = 0xE0,
  M0_WATCHDOG = 0xE1,
  M0_RTC = 0xE2,
};

// Acts on one valid auxiliary-controller frame of `n` bytes.
void HandleDravonSerialData(const uint8_t* f, size_t n);
