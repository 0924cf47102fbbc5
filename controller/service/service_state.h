// The service's share of the controller's state, in named groups like the core's (controller.h):
// what outlives one request of the JSON API or one bus message. Each group says which threads write
// it. ResetControllerState resets it through the service's hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// State behind the virtual devices: the switch-all device's device and value (the channel view and
// the switch-all commands), the sun times and the slots that fired (the sun commands), and
// "enabletimer" as read by the last interface report. The scene status, scene_number and
// getkvrdJ2_flag, is the core's switch state. Listener thread.
struct VirtualDeviceState {
  std::atomic<uint16_t> gSwitchAllGid{0};
  std::atomic<uint16_t> switch_all_val{0};
  std::atomic<int32_t> gSunriseTime{0}, gSunsetTime{0};  // seconds since the epoch, 0 = not set
  std::atomic<uint16_t> gSunriseFiredSlot{0}, gSunsetFiredSlot{0};
  std::atomic<uint8_t> gTimerEnable{0};
  // Working copies of the module's eight sun trigger offsets in entries 1 to 8, and whether the
  // first judge loaded them.
  std::array<std::atomic<int32_t>, 9> sunrise_ch{}, sunset_ch{};
  std::atomic<uint8_t> judgeLoaded{0};
};

// The device control commands: the colour level last set per component id 0 to 4, and the
// scene-device counter that paces the smart switches' re-query (set by "set_s_dev_num"). Listener
// thread.
struct DeviceControlState {
  std::array<std::atomic<uint8_t>, 5> Colorvalue{};
  std::atomic<uint32_t> gSceneDeviceCounter{3000};
};

// The module-memory commands: the outgoing block of the external-NVM writes, kept between requests
// (bytes a request does not give keep their value), and the first word of the last image upload.
// Listener thread.
struct NvmCommandState {
  uint8_t pData[128] = {};
  std::atomic<int32_t> update_data1{0};
};

struct ServiceState {
  NvmCommandState nvm;
  VirtualDeviceState views;
  DeviceControlState control;
  // The network-status byte that netstatus.command keeps (listener thread).
  std::atomic<uint8_t> gNetStatus{0};
  // The console trace level (listener thread).
  std::atomic<int> traceLevel{0};
  // Totals of the tracked allocations (any thread that allocates through the tracking wrappers);
  // the list of tracked blocks is mem_debug's own and is not reset.
  std::atomic<uint32_t> allocMemSize{0};
  std::atomic<uint32_t> memAllocCnt{0};
};

extern ServiceState gServiceState;
inline ServiceState& svc() { return gServiceState; }

// Back to the start-up values (the service's hooks call it from ResetControllerState).
void ResetServiceState();
