// Command-class senders: one function per command to a node (node form) or to one of its end
// points through multi-channel encapsulation (channel form). The send engine adds transmit options,
// callback ids, S0 and CRC-16 and decides between sending now and parking for a sleeping node.
#pragma once

#include <atomic>
#include <cstdint>

struct CmdInfo;

extern std::atomic<uint8_t> getcapreportflag;
extern std::atomic<uint8_t> userID, userIDstatus, usercodesize;

uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner);

uint8_t SendZWaveBasicSet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveBasicGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelBasicGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveSwitchBinaryGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelSwitchBinaryGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveSwitchMultilevelGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelMutilevelGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveDoorLockOperationGet(int sendNow, uint16_t gid);
uint8_t SendZWaveMeterGet(int sendNow, uint16_t gid, uint8_t scale);
uint8_t SendZWaveChannelMeterGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveMultiChannelGetCapability(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveSecuritySchemeReport(int sendNow, uint16_t gid);
uint8_t SendZWaveSecurityNetworkKeyVerify(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySupportCmdReport(int sendNow, uint16_t gid);
uint8_t SendZWaveThermostatFanModeGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelThermostatFanModeGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveThermostatModeGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelThermostatModeGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveThermostatSetpointGet(int sendNow, uint16_t gid, uint8_t type);
uint8_t SendZWaveChannelThermostatSetpointGet(int sendNow, uint16_t gid, uint8_t ep, uint8_t type);
uint8_t SendZWaveSwitchColorget(int sendNow, uint16_t gid, uint8_t component);
uint8_t SendZWaveusercodeget(int sendNow, uint16_t gid, uint8_t user);
uint8_t SendZWaveWakeupIntervalSet(int sendNow, uint16_t gid, uint32_t seconds);
uint8_t SendZWaveWakeupNoMoreInfo(int sendNow, uint16_t gid);
