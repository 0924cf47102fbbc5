// Builders of the Serial API requests to the Z-Wave module and of the auxiliary controller's
// commands. Each returns the send engine's result (1, 0x10, 0x20).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

struct RFDongle;


uint8_t SendZWaveNVMBackupOpen(RFDongle* m);
uint8_t SendZWaveNVMBackupRead(RFDongle* m, uint16_t offset, uint8_t length);
uint8_t SendZWaveNVMBackupWrite(RFDongle* m, uint16_t offset, const uint8_t* data, uint8_t length);
uint8_t SendZWaveNVMBackupClose(RFDongle* m);
uint8_t SendZWaveReadMemoryByteCmd(RFDongle* m, uint16_t offset);
uint8_t SendZWaveWriteMemoryByteCmd(RFDongle* m, uint16_t offset, uint8_t value);
uint8_t SendZWaveReadExtMemoryByteCmd(RFDongle* m, uint32_t offset);
uint8_t SendZWaveReadExtMemoryToBuffer(RFDongle* m, uint32_t offset);
uint8_t SendZWaveWriteExtMemoryFromBuffer(RFDongle* m, uint32_t offset, const uint8_t* data128);
uint8_t SendZWaveReadExtMemoryByteCmdID(RFDongle* m);
uint8_t SendZWaveSerialApiVerCmd(RFDongle* m);
uint8_t SendZWaveModuleVerCmd(RFDongle* m);
uint8_t SendZWaveGetLibraryType(RFDongle* m);
uint8_t SendZWaveHomeIDCmd(RFDongle* m);
uint8_t SendZWaveGetSucCmd(RFDongle* m);
uint8_t SendZWaveGetControllerCapability(RFDongle* m);
uint8_t SendZWaveAppNodeInfoCmd(RFDongle* m);
uint8_t SendZWaveNodeProtocolInfoCmd(RFDongle* m, uint16_t gid);
uint8_t SendPowerlevelGetAPI(RFDongle* m);
uint8_t SendZWaveSetSucCmd(RFDongle* m, uint16_t gid, uint8_t state, uint8_t sisFlag);
uint8_t SendZWaveEnableSucCmd(RFDongle* m, uint8_t state, uint8_t capFlag);
uint8_t SendZWaveSetDefault(RFDongle* m);
uint8_t SendZWaveRFReceiveModeCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveSoftRestCmd(RFDongle* m);
uint8_t SendZWaveStartLearnCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveNetworkUpdateCmd(RFDongle* m);
uint8_t SendZWaveAssignReturnRouteCmd(RFDongle* m, uint8_t srcNode, uint8_t dstNode);
uint8_t SendZWaveDeleteReturnRouteCmd(RFDongle* m, uint8_t node);
uint8_t SendZWaveCreateNewPrimaryCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveControllerChangeCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveBindDeviceCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveDeleteDeviceCmd(RFDongle* m, uint8_t mode);
uint8_t SendZWaveDeleteFailDeviceCmd(RFDongle* m, uint16_t gid);
uint8_t SendZWaveReplaceFailDeviceCmd(RFDongle* m, uint16_t gid);
uint8_t SendZWaveIsFailDeviceCmd(RFDongle* m, uint16_t gid);
uint8_t SendZWaveRequestNifCmd(uint16_t gid, int park);
uint8_t SendZWaveNifCmd(uint16_t gid);

// Auxiliary controller (values are sent doubled).
uint8_t SendSystemLedCommonCmd(RFDongle* m, uint8_t ledId, uint8_t value);
uint8_t SendSystemWatchDog(RFDongle* m, uint8_t timeout);
uint8_t SendSystemSound(RFDongle* m, uint8_t style);
uint8_t SendSystemFunctionSwitch(RFDongle* m, uint8_t value);
uint8_t SendSetRTC(RFDongle* m, const struct tm* t);
uint8_t SendGetSystemM0Version(RFDongle* m);
uint8_t SendGetBatteryState(RFDongle* m);
uint8_t SendGetBatteryAdc(RFDongle* m);
uint8_t SendGetRTC(RFDongle* m);
uint8_t SendSystemGetBtnState(RFDongle* m, uint8_t button);
