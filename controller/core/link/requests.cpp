// Serial API request builders: one small function per request the daemon makes of its Z-Wave
// module. Each builds its frame, takes a callback id where the frame has one, fills the checksum
// and hands the frame to the send engine.
#include "link/requests.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "controller.h"
#include "cc/command_classes.h"
#include "cc/security.h"
#include "dravonlog.h"
#include "link/aux_controller.h"
#include "link/nvm.h"
#include "link/send_engine.h"
#include "model/records.h"


namespace {

// A request frame: SOF, LEN, TYPE 0 (request), FUNC, the parameters, and room for the checksum.
std::vector<uint8_t> Request(uint8_t func, std::initializer_list<uint8_t> params) {
  std::vector<uint8_t> f = {SOF, static_cast<uint8_t>(params.size() + 3), REQUEST, func};
  f.reserve(params.size() + 5);
  f.insert(f.end(), params);
  f.push_back(0);
  return f;
}

// Writes a fresh callback id at `cbIndex` (when given), fills the checksum and sends at once.
uint8_t Now(RFDongle* m, uint16_t gid, std::vector<uint8_t> f, int cbIndex = -1) {
  uint8_t cb = 0;
  if (cbIndex >= 0 && m) f[cbIndex] = cb = GetZWavePacketToken(m);
  ZW_FillCheckSum(f.data(), f.size());
  return SendZWaveCmdInstantlyByRawData(m, gid, cb, f.data(), f.size());
}

uint8_t Parked(RFDongle* m, uint16_t gid, std::vector<uint8_t> f, int cbIndex = -1) {
  uint8_t cb = 0;
  if (cbIndex >= 0 && m) f[cbIndex] = cb = GetZWavePacketToken(m);
  ZW_FillCheckSum(f.data(), f.size());
  return SendZWaveCmdToQueueByRawData(m, gid, cb, f.data(), f.size());
}

uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t Top(uint32_t v) { return static_cast<uint8_t>(v >> 16); }

}  // namespace

uint8_t SendZWaveNVMBackupOpen(RFDongle* m) {
  ctl().nvm.nvm_backup = NVM_BACKUP_OPEN;
  ctl().nvm.nvm_size = 0;
  return Now(m, 0, Request(FUNC_ID_NVM_BACKUP_RESTORE, {NVM_BACKUP_OPEN}));
}

uint8_t SendZWaveNVMBackupRead(RFDongle* m, uint16_t offset, uint8_t length) {
  ctl().nvm.nvm_backup = NVM_BACKUP_READ;
  ctl().nvm.nvm_len = 0;
  return Now(m, 0, Request(FUNC_ID_NVM_BACKUP_RESTORE, {NVM_BACKUP_READ, length, Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveNVMBackupWrite(RFDongle* m, uint16_t offset, const uint8_t* data, uint8_t length) {
  if (length > 128) length = 128;
  ctl().nvm.nvm_backup = NVM_BACKUP_WRITE;
  ctl().nvm.nvm_len = 0;
  std::vector<uint8_t> f = {SOF,    static_cast<uint8_t>(length + 7), REQUEST,    FUNC_ID_NVM_BACKUP_RESTORE,
                            NVM_BACKUP_WRITE, length, Hi(offset), Lo(offset)};
  f.insert(f.end(), data, data + length);
  f.push_back(0);
  return Now(m, 0, std::move(f));
}

uint8_t SendZWaveNVMBackupClose(RFDongle* m) {
  ctl().nvm.nvm_backup = NVM_BACKUP_CLOSE;
  ctl().nvm.nvm_size = 0;
  return Now(m, 0, Request(FUNC_ID_NVM_BACKUP_RESTORE, {NVM_BACKUP_CLOSE}));
}

uint8_t SendZWaveReadMemoryByteCmd(RFDongle* m, uint16_t offset) {
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY4 %d ,MEMORY5 %d \n", Hi(offset), Lo(offset));
  return Now(m, 0, Request(FUNC_ID_MEMORY_GET_BYTE, {Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveWriteMemoryByteCmd(RFDongle* m, uint16_t offset, uint8_t value) {
  return Now(m, 0, Request(FUNC_ID_MEMORY_PUT_BYTE, {Hi(offset), Lo(offset), value}));
}

uint8_t SendZWaveReadExtMemoryByteCmd(RFDongle* m, uint32_t offset) {
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY4 %d ,MEMORY5 %d \n", Top(offset), Hi(offset));
  return Now(m, 0, Request(FUNC_ID_NVM_EXT_READ_LONG_BYTE, {Top(offset), Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveReadExtMemoryToBuffer(RFDongle* m, uint32_t offset) {
  // Length 0x00FF: the module gives what its buffer holds.
  return Now(m, 0, Request(FUNC_ID_NVM_EXT_READ_LONG_BUFFER, {Top(offset), Hi(offset), Lo(offset), 0x00, 0xFF}));
}

uint8_t SendZWaveWriteExtMemoryFromBuffer(RFDongle* m, uint32_t offset, const uint8_t* data128) {
  // 128 bytes (length 0x0080) from the offset.
  std::vector<uint8_t> f = {SOF,        0x88,       REQUEST, FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, Top(offset),
                            Hi(offset), Lo(offset), 0x00,    0x80};
  f.insert(f.end(), data128, data128 + 128);
  f.push_back(0);
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY7=%d ,pData[1]=%d ,pData[2]=%d,MOD_GET_MEMORY[134]=%d\n", f[7],
             data128[1], data128[2], f[136]);
  return Now(m, 0, std::move(f));
}

uint8_t SendZWaveReadExtMemoryByteCmdID(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_NVM_GET_ID, {})); }
uint8_t SendZWaveSerialApiVerCmd(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_ZW_GET_VERSION, {})); }
uint8_t SendZWaveModuleVerCmd(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_SERIAL_API_GET_INIT_DATA, {})); }
uint8_t SendZWaveGetLibraryType(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_ZW_TYPE_LIBRARY, {})); }
uint8_t SendZWaveHomeIDCmd(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_MEMORY_GET_ID, {})); }
uint8_t SendZWaveGetSucCmd(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_ZW_GET_SUC_NODE_ID, {})); }
uint8_t SendZWaveGetControllerCapability(RFDongle* m) {
  return Now(m, 0, Request(FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES, {}));
}
uint8_t SendPowerlevelGetAPI(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_ZW_RF_POWER_LEVEL_GET, {})); }
uint8_t SendZWaveSoftRestCmd(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_SERIAL_API_SOFT_RESET, {})); }

// The gateway's own node information: listening (options 0x03), static controller (generic 0x02),
// gateway (specific 0x07), and its eleven classes.
uint8_t SendZWaveAppNodeInfoCmd(RFDongle* m) {
  return Now(m, 0,
             Request(FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION,
                     {0x03, 0x02, 0x07, 11, COMMAND_CLASS_ZWAVEPLUS_INFO, COMMAND_CLASS_APPLICATION_STATUS,
                      COMMAND_CLASS_MANUFACTURER_SPECIFIC, COMMAND_CLASS_VERSION, COMMAND_CLASS_DEVICE_RESET_LOCALLY,
                      COMMAND_CLASS_SECURITY, COMMAND_CLASS_ASSOCIATION, COMMAND_CLASS_MULTI_CMD,
                      COMMAND_CLASS_ASSOCIATION_GRP_INFO, COMMAND_CLASS_POWERLEVEL, COMMAND_CLASS_CRC_16_ENCAP}));
}

uint8_t SendZWaveNodeProtocolInfoCmd(RFDongle* m, uint16_t gid) {
  return Now(m, gid, Request(FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO, {GetDeviceIDFromGID(gid)}));
}

uint8_t SendZWaveSetSucCmd(RFDongle* m, uint16_t gid, uint8_t state, uint8_t sisFlag) {
  return Now(m, 0,
             Request(FUNC_ID_ZW_SET_SUC_NODE_ID,
                     {GetDeviceIDFromGID(gid), state, 0x01, static_cast<uint8_t>(sisFlag ? 1 : 0), 0}),
             8);
}

uint8_t SendZWaveEnableSucCmd(RFDongle* m, uint8_t state, uint8_t capFlag) {
  return Now(m, 0, Request(FUNC_ID_ZW_ENABLE_SUC, {state, static_cast<uint8_t>(capFlag ? 1 : 0)}));
}

uint8_t SendZWaveSetDefault(RFDongle* m) { return Now(m, 0, Request(FUNC_ID_ZW_SET_DEFAULT, {0}), 4); }
uint8_t SendZWaveRFReceiveModeCmd(RFDongle* m, uint8_t mode) {
  return Now(m, 0, Request(FUNC_ID_ZW_SET_RF_RECEIVE_MODE, {mode}));
}
uint8_t SendZWaveStartLearnCmd(RFDongle* m, uint8_t mode) {
  S0LearnModeChanged(m, mode);
  return Now(m, 0, Request(FUNC_ID_ZW_SET_LEARN_MODE, {mode, 0}), 5);
}

uint8_t SendZWaveNetworkUpdateCmd(RFDongle* m) {
  const uint8_t r = Now(m, 0, Request(FUNC_ID_ZW_REQUEST_NETWORK_UPDATE, {0}), 4);
  DRAVON_LOG(4, TAG_WRAP, "SendZWaveNetworkUpdateCmd\n");
  return r;
}

uint8_t SendZWaveAssignReturnRouteCmd(RFDongle* m, uint8_t src, uint8_t dst) {
  return Now(m, 0, Request(FUNC_ID_ZW_ASSIGN_RETURN_ROUTE, {src, dst, 0}), 6);
}
uint8_t SendZWaveDeleteReturnRouteCmd(RFDongle* m, uint8_t node) {
  return Now(m, 0, Request(FUNC_ID_ZW_DELETE_RETURN_ROUTE, {node, 0}), 5);
}
uint8_t SendZWaveCreateNewPrimaryCmd(RFDongle* m, uint8_t mode) {
  return Now(m, 0, Request(FUNC_ID_ZW_CREATE_NEW_PRIMARY, {mode, 0}), 5);
}
uint8_t SendZWaveControllerChangeCmd(RFDongle* m, uint8_t mode) {
  return Now(m, 0, Request(FUNC_ID_ZW_CONTROLLER_CHANGE, {mode, 0}), 5);
}

uint8_t SendZWaveBindDeviceCmd(RFDongle* m, uint8_t mode) {
  std::vector<uint8_t> f = Request(FUNC_ID_ZW_ADD_NODE_TO_NETWORK, {mode, 0});
  if (mode == 5) {
    RFDongle* sys = gpSystemDongle;
    if (ctl().m0.gSystemLedAround != 1 && sys) {
      ctl().m0.gSystemLedAround = 1;
      SendSystemLedCommonCmd(sys, M0_LED_AROUND, 1);
    }
  }
  return Now(m, 0, std::move(f), 5);
}

uint8_t SendZWaveDeleteDeviceCmd(RFDongle* m, uint8_t mode) {
  return Now(m, 0, Request(FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK, {mode, 0}), 5);
}
uint8_t SendZWaveDeleteFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(FUNC_ID_ZW_REMOVE_FAILED_NODE_ID, {GetDeviceIDFromGID(gid), 0}), 5);
}
uint8_t SendZWaveReplaceFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(FUNC_ID_ZW_REPLACE_FAILED_NODE, {GetDeviceIDFromGID(gid), 0}), 5);
}
uint8_t SendZWaveIsFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(FUNC_ID_ZW_IS_FAILED_NODE_ID, {GetDeviceIDFromGID(gid)}));
}

uint8_t SendZWaveRequestNifCmd(uint16_t gid, int park) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) {
    DRAVON_LOG(6, TAG_WRAP, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  auto f = Request(FUNC_ID_ZW_REQUEST_NODE_INFO, {GetDeviceIDFromGID(gid)});
  if (park || !IsDeviceSendCmdInstantly(gid)) return Parked(m, gid, std::move(f));
  return Now(m, gid, std::move(f));
}

uint8_t SendZWaveNifCmd(uint16_t gid) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) {
    DRAVON_LOG(6, TAG_WRAP, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  auto f = Request(FUNC_ID_ZW_SEND_NODE_INFORMATION,
                   {GetDeviceIDFromGID(gid), static_cast<uint8_t>(GetZWaveTxOption(m)), 0});
  if (!IsDeviceSendCmdInstantly(gid)) return Parked(m, gid, std::move(f), 6);
  return Now(m, gid, std::move(f), 6);
}
