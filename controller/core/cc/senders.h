// Command-class senders: one function per command to a node (node form) or to one of its end
// points through multi-channel encapsulation (channel form), and the fillers that only fill a
// command record. The send engine adds transmit options, callback ids, S0 and CRC-16 and decides
// between sending now and parking for a sleeping node. Every sender returns the send engine's
// result: 1 done (queued, sent or parked), 0x10 time-out or no module, 0x20 internal error.
// The first argument, sendNow, sends even to a sleeping node; 0 lets the engine decide.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct CmdInfo;
struct RFDongle;


// Bytes of a command that fit behind the multi-channel encapsulation header.
constexpr int kMaxEncapsulatedLength = 124;

// Fillers.
void FillBasicGet(CmdInfo* cmd, uint16_t gid);
void FillSwitchBinaryGet(CmdInfo* cmd, uint16_t gid);
void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale);
void FillSensorMultilevelGet(CmdInfo* cmd, uint16_t gid);
void FillZWaveGetSecurityNonce(uint16_t gid, CmdInfo* cmd);
// Class and command of an encapsulation carrying `payloadLength` bytes; the rest is written by
// the encapsulating code. 0 when the result would not fit a command record.
int FillZWaveSecurityCapsulation(uint16_t gid, CmdInfo* cmd, int payloadLength);
int FillZWaveSecurityCapsulationNonceGet(uint16_t gid, CmdInfo* cmd, int payloadLength);
int FillZWaveCRC16Encap(uint16_t gid, CmdInfo* cmd, int payloadLength);

// Multi Channel encapsulation of a filled command to end point dstEp; refused (0x20) when the
// command does not fit behind the header.
uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner);
uint8_t SendZWaveMultiChannelGetCapability(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveMultiChannelGetEndPoint(int sendNow, uint16_t gid);

// Basic, switches, colour and scenes.
uint8_t SendZWaveBasicSet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelBasicSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveBasicGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelBasicGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveBasicReport(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveSwitchBinarySet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelSwitchBinarySet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveSwitchBinaryGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelSwitchBinaryGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveSwitchMultilevelSet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelSwitchMultilevelSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveSwitchMultilevelStop(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveSwitchMultilevelGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelMutilevelGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveSwitchAllSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveSwitchAllGet(int sendNow, uint16_t gid);
// Switch All On (on != 0) or Off to every node, sent through the module of gid.
uint8_t SendZWaveSwitchAllONOFF(int sendNow, RFDongle* module, uint16_t gid, int on);
uint8_t SendZWaveSwitchColorget(int sendNow, uint16_t gid, uint8_t componentId);
// Five (component id, value) pairs.
uint8_t SendZWaveSwitchColorset(int sendNow, uint16_t gid, const uint8_t idValuePairs[10]);
uint8_t SendZWavecentralSceneConfigurationsetV3(int sendNow, uint16_t gid, uint8_t settings);
uint8_t SendZWavecentralSceneConfigurationgetV3(int sendNow, uint16_t gid);

// Sensors, meters, battery, wake-up and notifications.
uint8_t SendZWaveMeterGet(int sendNow, uint16_t gid, uint8_t scale);
uint8_t SendZWaveChannelMeterGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveGetSensorBinarySupport(int sendNow, uint16_t gid);
uint8_t SendZWaveSensorBinaryGet(int sendNow, uint16_t gid);
uint8_t SendZWaveGetSensorMultilevelSupport(int sendNow, uint16_t gid);
uint8_t SendZWaveSensorMultilevelGet(int sendNow, uint16_t gid);
uint8_t SendZWaveNotificationSupportedGet(int sendNow, uint16_t gid);
uint8_t SendZWaveBatteryGet(int sendNow, uint16_t gid);
uint8_t SendZWaveWakeupIntervalSet(int sendNow, uint16_t gid, uint32_t seconds);
uint8_t SendZWaveWakeupIntervalGet(int sendNow, uint16_t gid);
uint8_t SendZWaveWakeupNoMoreInfo(int sendNow, uint16_t gid);

// Thermostats.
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

// Door locks, user codes and AV control.
uint8_t SendZWaveDoorLockOperationSet(int sendNow, uint16_t gid, uint8_t mode);
uint8_t SendZWaveChannelDoorLockOperationSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t mode);
uint8_t SendZWaveDoorLockOperationGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelDoorLockOperationGet(int sendNow, uint16_t gid, uint8_t ep);
// A code of 4 to 10 characters; others are refused (0x20).
uint8_t SendZWaveusercodeput(int sendNow, uint16_t gid, uint8_t userId, const char* code);
// 4, 5 or 6 digits given as byte values; 5 or 6 zero digits clear the code. Other counts: 0x20.
uint8_t SendZWaveusercodeset(int sendNow, uint16_t gid, uint8_t userId, uint8_t digitCount, const uint8_t digits[6]);
uint8_t SendZWaveusercodeget(int sendNow, uint16_t gid, uint8_t userId);
uint8_t SendZWaveusercodenumget(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelSimpleAVset(int sendNow, uint16_t gid, uint8_t ep, uint16_t avCommand);

// Configuration, association, versions, identity, firmware and application status.
// size 0 picks 1, 2 or 4 bytes from the value; 1, 2 and 4 are used as given; others: 0x20.
uint8_t SendZWaveConfigurationSet(int sendNow, uint16_t gid, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                                  uint8_t size);
uint8_t SendZWaveChannelConfigurationSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t parameter,
                                         uint8_t defaultFlag, int32_t value, uint8_t size);
uint8_t SendZWaveConfigurationGet(int sendNow, uint16_t gid, uint8_t parameter);
uint8_t SendZWaveChannelConfigurationGet(int sendNow, uint16_t gid, uint8_t ep, uint8_t parameter);
uint8_t SendZWaveAssociationAdd(int sendNow, uint16_t gid, uint8_t group, uint8_t node);
uint8_t SendZWaveAssociationGet(int sendNow, uint16_t gid, uint8_t group);
uint8_t SendZWaveAssociationRemove(int sendNow, uint16_t gid, uint8_t group, uint8_t node);
uint8_t SendZWaveGetMaxGrouping(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelAssociationAdd(int sendNow, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint);
uint8_t SendZWaveChannelAssociationGet(int sendNow, uint16_t gid, uint8_t group);
uint8_t SendZWaveChannelAssociationRemove(int sendNow, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint);
uint8_t SendZWaveChannelAssociationGroupingsGet(int sendNow, uint16_t gid);
uint8_t SendZWaveVersionGet(int sendNow, uint16_t gid);
uint8_t SendZWaveGetCCVersion(int sendNow, uint16_t gid, uint8_t commandClass);
uint8_t SendZWaveManufacturerGet(int sendNow, uint16_t gid);
uint8_t SendZWaveManufacturerDeviceSpecificGet(int sendNow, uint16_t gid, uint8_t deviceIdType);
uint8_t SendZWaveMDGet(int sendNow, uint16_t gid);
uint8_t SendZWaveMDRequestGet(int sendNow, uint16_t gid, const uint8_t params[6]);
// Device Reset Locally Notification; the calling thread then pauses 500 ms.
uint8_t SendZWaveResetLocally(int sendNow, uint16_t gid);
uint8_t SendZWaveApplicationBusy(int sendNow, uint16_t gid);
uint8_t SendZWaveApplicationRejected(int sendNow, uint16_t gid);

// Security (S0) commands.
uint8_t SendZWaveGetSecuritySupportCommand(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySupportCmdReport(int sendNow, uint16_t gid);
uint8_t SendZWaveGetSecurityScheme(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySchemeReport(int sendNow, uint16_t gid);
uint8_t SendZWaveSecuritySchemeInherit(int sendNow, uint16_t gid);
// Network Key Set with the module's network key.
uint8_t SendZWaveSetSecurityKey(int sendNow, RFDongle* module, uint16_t gid);
uint8_t SendZWaveSecurityKeyVerify(int sendNow, uint16_t gid);
