// Calls into parts of the daemon that are not built yet: the device database, the gateway's
// power-level test, cameras, and the report handlers of the command-class families still to come,
// whose dispatch rows already sit in their class files (cc/). S0 is built; its calls stay here.
// outside_defaults.cpp holds a stand-in for each; whoever builds one removes its stand-in there and
// defines it in its own file (a handler in its class file), with the same signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RFDongle;
struct DevInfo;
struct ChInfo;
struct CmdInfo;

// S0 (built in cc/s0_crypto.cpp, cc/s0_nonces.cpp, cc/security.cpp): key set-up, nonce expiry and
// the encapsulation of one command for a node. EncryptDataInAes fills `out` with the Message
// Encapsulation (frameCmd 0x81 or 0xC1) of `payload` behind the sequence byte `sequence`, under the
// inclusion keys for a Network Key Set, and returns 1, or 0 when the node's nonce is missing or
// used. RemoveEncryptNonce drops the node's nonce after use.
void InitDravonAES(RFDongle* module);
void LoadNetworkKey(RFDongle* module, int reason);
void NonceProcess(RFDongle* module);
int EncryptDataInAes(RFDongle* module, uint8_t frameCmd, uint8_t sequence, const uint8_t* payload, int length,
                     uint16_t gid, uint8_t ownNodeId, CmdInfo* out);
void RemoveEncryptNonce(RFDongle* module, uint8_t nodeId);
// S0 receive (serial thread): opens the Message Encapsulation (command 0x81 or 0xC1) of `length`
// command bytes that `sourceNode` sent; `channel` is the node's base channel or null (its secure
// flag picks the keys; a frame under the inclusion keys is opened only from the including node in
// the Network Key Set window, and may carry only Network Key Set). -1: dropped before it was
// authenticated (too short, no live nonce given to the node, wrong nonce identifier or MAC); 0:
// authenticated but no command is complete (the first of two frames is kept, or a frame that does
// not belong to the kept one was dropped); 1: `inner` holds the command and `opened` (S0Opened of
// cc/security.h) the keys that opened it.
int SecurityMessageDecapsulate(RFDongle* module, const ChInfo* channel, uint8_t sourceNode, const uint8_t* command,
                               size_t length, std::vector<uint8_t>* inner, uint8_t* opened = nullptr);

// The gateway's power-level test.
void SendPowerlevelTestFrame(RFDongle* module);
void RestorePowerlevel(RFDongle* module);

// Device database: restore at start-up; save the model (now 0: the write is queued for the
// system-job thread); write a flash partition ("mtd4") with a prepared buffer.
void DataManagerRestore();
void DataManagerSave(int now);
int MTD_Write(const char* partition, const uint8_t* data, size_t length);

// Cameras.
void onvif_init();
void onvif_close();

// Report handlers of the command classes still to come (serial thread; the record as cc/cc.h
// describes it). Their rows are in the class files named beside them.
// cc/meter.cpp, cc/sensor.cpp, cc/notification.cpp, cc/battery.cpp, cc/wake_up.cpp, cc/thermostat.cpp:
void HZCC_MeterReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec);
void HZCC_SensorBinaryReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorBinarySupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SensorMultilevelReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_NotificationSupportReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_NotificationReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_BatteryReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_WakeUpIntervalReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatModeReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatSetpointReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_ThermostatFanModeReport(DevInfo* dev, const CmdInfo* rec);
// cc/door_lock.cpp (with Entry Control), cc/user_code.cpp, cc/simple_av_control.cpp:
void HZCC_DoorLockOperationSet(ChInfo* ch, const CmdInfo* rec);
void HZCC_DoorLockOperationReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_EntryControlNotification(ChInfo* ch, const CmdInfo* rec);
void HZCC_Usercode_Report(DevInfo* dev, const CmdInfo* rec);
void HZCC_UsersNumberReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_SimpleAVControl(DevInfo* dev, const CmdInfo* rec);
// cc/firmware_update.cpp:
void HZCC_FirmwareMDReport(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDRequestReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDGet(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDStatusReport(RFDongle* module, const CmdInfo* rec);
// The gateway's own command classes, answering other nodes' questions about the gateway:
// cc/association.cpp, cc/version.cpp, cc/manufacturer_specific.cpp, cc/zwaveplus_info.cpp,
// cc/powerlevel.cpp:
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
// cc/security.cpp (S0, built):
void HZCC_SecurityCommandsSupportedGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySupportReport(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeySet(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNetworkKeyVerify(RFDongle* module, const CmdInfo* rec);
void HZCC_SecuritySchemeInherit(ChInfo* ch, const CmdInfo* rec);
void HZCC_SecurityNonceGet(RFDongle* module, const CmdInfo* rec);
void HZCC_SecurityNonceReport(DevInfo* dev, const CmdInfo* rec);
