// Senders of the Thermostat Mode, Thermostat Setpoint and Thermostat Fan Mode command classes.
#include "cc/send_common.h"
#include "cc/senders.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

namespace {

constexpr uint8_t kUnitFahrenheit = 2;

uint8_t Hi(int v) { return static_cast<uint8_t>(static_cast<unsigned>(v) >> 8); }
uint8_t Lo(int v) { return static_cast<uint8_t>(v); }

}  // namespace

uint8_t SendZWaveThermostatModeSet(int s, uint16_t gid, uint8_t mode) { return ToNode(s, gid, {0x40, 0x01, mode}); }
uint8_t SendZWaveChannelThermostatModeSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(s, gid, ep, {0x40, 0x01, mode});
}
uint8_t SendZWaveThermostatModeGet(int s, uint16_t gid) { return ToNode(s, gid, {0x40, 0x02}); }
uint8_t SendZWaveChannelThermostatModeGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {0x40, 0x02});
}
uint8_t SendZWaveThermostatModeSupportedGet(int s, uint16_t gid) { return ToNode(s, gid, {0x40, 0x04}); }

// Setpoint types 0 and 3 are sent as the types the devices expect (1 heating, 10 auto changeover).
uint8_t SendZWaveThermostatSetpointSet(int s, uint16_t gid, uint8_t type, uint8_t precisionBits, uint8_t unit,
                                       int value) {
  const uint8_t sentType = type == 0 ? 1 : type == 3 ? 10 : type;
  const uint8_t level = static_cast<uint8_t>(((unit - 1u) << 3) | precisionBits | 2);
  return ToNode(s, gid, {0x43, 0x01, sentType, level, Hi(value), Lo(value)});
}

// One decimal of precision; the scale follows the gateway's units; one value byte when it fits.
uint8_t SendZWaveChannelThermostatSetpointSet(int s, uint16_t gid, uint8_t ep, uint8_t type, uint8_t unit,
                                              int value) {
  const uint8_t sentType = type == 3 ? 10 : type;
  const bool f = unit == kUnitFahrenheit;
  if (value < 256) return ToEndPoint(s, gid, ep, {0x43, 0x01, sentType, static_cast<uint8_t>(f ? 0x29 : 0x21), Lo(value)});
  return ToEndPoint(s, gid, ep, {0x43, 0x01, sentType, static_cast<uint8_t>(f ? 0x2A : 0x22), Hi(value), Lo(value)});
}

uint8_t SendZWaveThermostatSetpointGet(int s, uint16_t gid, uint8_t type) { return ToNode(s, gid, {0x43, 0x02, type}); }
uint8_t SendZWaveChannelThermostatSetpointGet(int s, uint16_t gid, uint8_t ep, uint8_t type) {
  return ToEndPoint(s, gid, ep, {0x43, 0x02, type});
}
uint8_t SendZWaveThermostatSetpointSupportedGet(int s, uint16_t gid) { return ToNode(s, gid, {0x43, 0x04}); }

uint8_t SendZWaveThermostatFanModeSet(int s, uint16_t gid, uint8_t mode) { return ToNode(s, gid, {0x44, 0x01, mode}); }
// An end point is given fan mode 0 as 0x80 (the "off" bit with mode 0).
uint8_t SendZWaveChannelThermostatFanModeSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(s, gid, ep, {0x44, 0x01, static_cast<uint8_t>(mode == 0 ? 0x80 : mode)});
}
uint8_t SendZWaveThermostatFanModeGet(int s, uint16_t gid) { return ToNode(s, gid, {0x44, 0x02}); }
uint8_t SendZWaveChannelThermostatFanModeGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {0x44, 0x02});
}
uint8_t SendZWaveChannelThermostatFanModeSupportedGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {0x44, 0x04});
}
