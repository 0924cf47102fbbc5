// Thermostat Mode, Thermostat Setpoint and Thermostat Fan Mode command classes.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;

enum ThermostatModeCommand : uint8_t {
  THERMOSTAT_MODE_SET = 0x01,
  THERMOSTAT_MODE_GET = 0x02,
  THERMOSTAT_MODE_REPORT = 0x03,
  THERMOSTAT_MODE_SUPPORTED_GET = 0x04,
};
enum ThermostatSetpointCommand : uint8_t {
  THERMOSTAT_SETPOINT_SET = 0x01,
  THERMOSTAT_SETPOINT_GET = 0x02,
  THERMOSTAT_SETPOINT_REPORT = 0x03,
  THERMOSTAT_SETPOINT_SUPPORTED_GET = 0x04,
};
enum ThermostatFanModeCommand : uint8_t {
  THERMOSTAT_FAN_MODE_SET = 0x01,
  THERMOSTAT_FAN_MODE_GET = 0x02,
  THERMOSTAT_FAN_MODE_REPORT = 0x03,
  THERMOSTAT_FAN_MODE_SUPPORTED_GET = 0x04,
};

uint8_t SendZWaveThermostatModeSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveChannelThermostatModeSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t mode);
uint8_t SendZWaveThermostatModeGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelThermostatModeGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveThermostatModeSupportedGet(int sendNow, uint16_t gid);
// Node form: precisionBits already in bits 5-7; unit 1 Celsius, 2 Fahrenheit.
uint8_t SendZWaveThermostatSetpointSet(int sendNow, uint16_t gid, uint8_t type, uint8_t precisionBits, uint8_t unit,
                                       int value);
uint8_t SendZWaveChannelThermostatSetpointSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t type, uint8_t unit,
                                              int value);
uint8_t SendZWaveThermostatSetpointGet(int sendNow, uint16_t gid, uint8_t type);
uint8_t SendZWaveChannelThermostatSetpointGet(int sendNow, uint16_t gid, uint8_t ep, uint8_t type);
uint8_t SendZWaveThermostatSetpointSupportedGet(int sendNow, uint16_t gid);
uint8_t SendZWaveThermostatFanModeSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveChannelThermostatFanModeSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t mode);
uint8_t SendZWaveThermostatFanModeGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelThermostatFanModeGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveChannelThermostatFanModeSupportedGet(int sendNow, uint16_t gid, uint8_t ep);

// Report handlers (serial thread): channels 32 (fan mode), 33 (mode) and 34 (setpoint).
void HZCC_ThermostatFanModeReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatModeReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatSetpointReport(DevInfo* dev, const CmdInfo* rec);
