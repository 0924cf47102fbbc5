// Products whose switch, basic and scene reports the gateway reads its own way, by product code.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace switch_products {

constexpr uint32_t kRemote = 0x001A4243, kButton = 0x01010939, kKeypad = 0x01010A6F, kMotionSensor = 0x0D012000;
constexpr uint32_t kSmartSwitchFE = 0x0101FE12, kSmartSwitchFF = 0x0101FF12;
constexpr uint32_t kTwoRelay67 = 0x01010167, kCurtainRelay = 0x01010173;

inline bool In(uint32_t code, std::initializer_list<uint32_t> group) {
  for (uint32_t c : group)
    if (c == code) return true;
  return false;
}
inline bool IsTwoRelay(uint32_t c) { return In(c, {kTwoRelay67, kCurtainRelay}); }
inline bool IsFourGang(uint32_t c) { return In(c, {0x00003141, 0x00005131, 0x00005121, 0x00005111}); }
inline bool IsCurtain(uint32_t c) { return In(c, {0x00005211, 0x00004211}); }
inline bool IsDimmer(uint32_t c) { return In(c, {0x01010531, 0x01010551, 0x01010560, 0x01010565}); }
inline bool IsSceneButton(uint32_t c) { return In(c, {0x00008510, 0x00000081, 0x00000082, 0x00010020, kMotionSensor}); }

// End points 1 to 9 of a multi-channel device.
inline bool IsEndPoint(uint8_t e) { return e >= 1 && e <= 9; }

// The base channel shows which relay of a two-relay switch changed: e x 10 + state.
inline uint8_t EndPointSummary(uint8_t e, uint8_t v) {
  const uint8_t s = v == 102 ? 2 : ((v >= 1 && v <= 99) || v == 101) ? 1 : 0;
  return static_cast<uint8_t>(e * 10 + s);
}

// The virtual scene-status device, and the gids that take part in Switch All.
constexpr uint16_t kSceneStatusGid = 511;
constexpr uint16_t kSwitchAllFirstGid = 258, kSwitchAllLastGid = 405;

}  // namespace switch_products
