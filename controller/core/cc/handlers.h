// The command-class handlers that the dispatch of a node's application command calls, family by
// family, and the process-wide values they keep. Every handler runs on the serial thread and reads
// its parameters from the handler record: data[0] the command class, data[1] the command, data[2]
// the first parameter; `length` bytes are valid and the rest of the record is zero.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct RFDongle;
struct DevInfo;
struct ChInfo;
struct CmdInfo;
struct UartPacket;

// Builds the handler record of one (already unwrapped) application command and calls its handler.
void HandleZWaveCmdClassPacket(RFDongle* module, UartPacket* packet);

// Switch, basic and scene reports.
// Marks a JSON command's send to the gid, so that the next status change measures the response time.
void MarkDeviceExecuteStart(uint16_t gid);

void NotifyStatusChange(ChInfo* ch, uint8_t value);
void HZCC_BasicSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_BasicGet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_BasicReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SwitchBinaryReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SwitchMultiLevelSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SwitchMultiLevelReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SwitchAllReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_SwitchColorReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_CentralSceneReport(DevInfo* dev, const CmdInfo* rec);
// Colour components 0 to 4 live in the channel's value area (16 bits each, from byte 4).
void SetSwitchColorComponent(ChInfo* ch, uint8_t component, uint8_t value);
uint16_t GetSwitchColorComponent(const ChInfo* ch, uint8_t component);

// Device information: manufacturer, versions, configuration, end points.
void HZCC_ManufacturerSpecificReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_VersionReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_VersionCommandClassReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ConfigurationReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_MultiChannelEndPointReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_MultiChannelCapabilityReport(DevInfo* dev, const CmdInfo* rec);

// Association.
int IsNeedSelfAssociation(uint16_t gid, uint8_t group);
void HZCC_AssociationGroupingsReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_AssociationReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_MutiChannelAssociationReport(ChInfo* ch, const CmdInfo* rec);

// Meter, sensor, battery, wake-up and thermostat reports.
void HZCC_MeterReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SensorBinaryReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorBinarySupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_NotificationSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_BatteryReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_WakeUpIntervalReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatModeReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatSetpointReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatFanModeReport(DevInfo* dev, const CmdInfo* rec);

// Notification, door lock, user code and AV control reports.
void HZCC_NotificationReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_DoorLockOperationSet(ChInfo* ch, const CmdInfo* rec);
void HZCC_DoorLockOperationReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_EntryControlNotification(ChInfo* ch, const CmdInfo* rec);
void HZCC_Usercode_Report(DevInfo* dev, const CmdInfo* rec);
void HZCC_UsersNumberReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SimpleAVControl(DevInfo* dev, const CmdInfo* rec);

// Firmware update of devices.
void HZCC_FirmwareMDReport(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDRequestReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDGet(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDStatusReport(RFDongle* module, const CmdInfo* rec);

// The gateway's own command classes: answers to other nodes' questions about the gateway.
void HZCC_AssociationGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AssociationGroupingsGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AssociationSpecificGroupGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGIGroupNameGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGIInfoGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGICommandListGet(RFDongle* module, const CmdInfo* rec);
void HZCC_VersionGet(RFDongle* module, const CmdInfo* rec);
void HZCC_VersionCommandClassGet(RFDongle* module, const CmdInfo* rec);
void HZCC_ManufacturerSpecificGet(RFDongle* module, const CmdInfo* rec);
void HZCC_DeviceSpecificGet(RFDongle* module, const CmdInfo* rec);
void HZCC_ZWavePlusInfoGet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelSet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelGet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelTestNodeSet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelTestNodeGet(RFDongle* module, const CmdInfo* rec);

// S0: the Security command class.
void HZCC_SecurityCommandsSupportedGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySupportReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeySet(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeyVerify(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySchemeInherit(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNonceGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecurityNonceReport(DevInfo* dev, const CmdInfo* rec);
