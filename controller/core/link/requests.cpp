// Serial API request builders: one small function per request the daemon makes of its Z-Wave
// module. Each builds its frame, takes a callback id where the frame has one, fills the checksum
// and hands the frame to the send engine.
#include "link/requests.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "controller.h"
#include "dravonlog.h"
#include "link/aux_controller.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/records.h"


namespace {

// A request frame: SOF, LEN, TYPE 0 (request), FUNC, the parameters, and room for the checksum.
std::vector<uint8_t> Request(uint8_t func, std::initializer_list<uint8_t> params) {
  std::vector<uint8_t> f = {SOF, static_cast<uint8_t>(params.size() + 3), 0x00, func};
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
  ctl().nvm.nvm_backup = 0;
  ctl().nvm.nvm_size = 0;
  return Now(m, 0, Request(0x2E, {0x00}));
}

uint8_t SendZWaveNVMBackupRead(RFDongle* m, uint16_t offset, uint8_t length) {
  ctl().nvm.nvm_backup = 1;
  ctl().nvm.nvm_len = 0;
  return Now(m, 0, Request(0x2E, {0x01, length, Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveNVMBackupWrite(RFDongle* m, uint16_t offset, const uint8_t* data, uint8_t length) {
  if (length > 128) length = 128;
  ctl().nvm.nvm_backup = 2;
  ctl().nvm.nvm_len = 0;
  std::vector<uint8_t> f = {SOF, static_cast<uint8_t>(length + 7), 0x00, 0x2E, 0x02, length, Hi(offset), Lo(offset)};
  f.insert(f.end(), data, data + length);
  f.push_back(0);
  return Now(m, 0, std::move(f));
}

uint8_t SendZWaveNVMBackupClose(RFDongle* m) {
  ctl().nvm.nvm_backup = 3;
  ctl().nvm.nvm_size = 0;
  return Now(m, 0, Request(0x2E, {0x03}));
}

uint8_t SendZWaveReadMemoryByteCmd(RFDongle* m, uint16_t offset) {
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY4 %d ,MEMORY5 %d \n", Hi(offset), Lo(offset));
  return Now(m, 0, Request(0x21, {Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveWriteMemoryByteCmd(RFDongle* m, uint16_t offset, uint8_t value) {
  return Now(m, 0, Request(0x22, {Hi(offset), Lo(offset), value}));
}

uint8_t SendZWaveReadExtMemoryByteCmd(RFDongle* m, uint32_t offset) {
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY4 %d ,MEMORY5 %d \n", Top(offset), Hi(offset));
  return Now(m, 0, Request(0x2C, {Top(offset), Hi(offset), Lo(offset)}));
}

uint8_t SendZWaveReadExtMemoryToBuffer(RFDongle* m, uint32_t offset) {
  return Now(m, 0, Request(0x2A, {Top(offset), Hi(offset), Lo(offset), 0x00, 0xFF}));
}

uint8_t SendZWaveWriteExtMemoryFromBuffer(RFDongle* m, uint32_t offset, const uint8_t* data128) {
  std::vector<uint8_t> f = {SOF, 0x88, 0x00, 0x2B, Top(offset), Hi(offset), Lo(offset), 0x00, 0x80};
  f.insert(f.end(), data128, data128 + 128);
  f.push_back(0);
  DRAVON_LOG(2, TAG_WRAP, "******* read  MEMORY7=%d ,pData[1]=%d ,pData[2]=%d,MOD_GET_MEMORY[134]=%d\n", f[7],
             data128[1], data128[2], f[136]);
  return Now(m, 0, std::move(f));
}

uint8_t SendZWaveReadExtMemoryByteCmdID(RFDongle* m) { return Now(m, 0, Request(0x29, {})); }
uint8_t SendZWaveSerialApiVerCmd(RFDongle* m) { return Now(m, 0, Request(0x15, {})); }
uint8_t SendZWaveModuleVerCmd(RFDongle* m) { return Now(m, 0, Request(0x02, {})); }
uint8_t SendZWaveGetLibraryType(RFDongle* m) { return Now(m, 0, Request(0xBD, {})); }
uint8_t SendZWaveHomeIDCmd(RFDongle* m) { return Now(m, 0, Request(0x20, {})); }
uint8_t SendZWaveGetSucCmd(RFDongle* m) { return Now(m, 0, Request(0x56, {})); }
uint8_t SendZWaveGetControllerCapability(RFDongle* m) { return Now(m, 0, Request(0x05, {})); }
uint8_t SendPowerlevelGetAPI(RFDongle* m) { return Now(m, 0, Request(0xBA, {})); }
uint8_t SendZWaveSoftRestCmd(RFDongle* m) { return Now(m, 0, Request(0x08, {})); }

// The gateway's own node information: listening static controller (gateway) and its classes.
uint8_t SendZWaveAppNodeInfoCmd(RFDongle* m) {
  return Now(m, 0, Request(0x03, {0x03, 0x02, 0x07, 0x0B, 0x5E, 0x22, 0x72, 0x86, 0x5A, 0x98, 0x85, 0x8F, 0x59,
                                  0x73, 0x56}));
}

uint8_t SendZWaveNodeProtocolInfoCmd(RFDongle* m, uint16_t gid) {
  return Now(m, gid, Request(0x41, {GetDeviceIDFromGID(gid)}));
}

uint8_t SendZWaveSetSucCmd(RFDongle* m, uint16_t gid, uint8_t state, uint8_t sisFlag) {
  return Now(m, 0, Request(0x54, {GetDeviceIDFromGID(gid), state, 0x01, static_cast<uint8_t>(sisFlag ? 1 : 0), 0}), 8);
}

uint8_t SendZWaveEnableSucCmd(RFDongle* m, uint8_t state, uint8_t capFlag) {
  return Now(m, 0, Request(0x52, {state, static_cast<uint8_t>(capFlag ? 1 : 0)}));
}

uint8_t SendZWaveSetDefault(RFDongle* m) { return Now(m, 0, Request(0x42, {0}), 4); }
uint8_t SendZWaveRFReceiveModeCmd(RFDongle* m, uint8_t mode) { return Now(m, 0, Request(0x10, {mode})); }
uint8_t SendZWaveStartLearnCmd(RFDongle* m, uint8_t mode) { return Now(m, 0, Request(0x50, {mode, 0}), 5); }

uint8_t SendZWaveNetworkUpdateCmd(RFDongle* m) {
  const uint8_t r = Now(m, 0, Request(0x53, {0}), 4);
  DRAVON_LOG(4, TAG_WRAP, "SendZWaveNetworkUpdateCmd\n");
  return r;
}

uint8_t SendZWaveAssignReturnRouteCmd(RFDongle* m, uint8_t src, uint8_t dst) {
  return Now(m, 0, Request(0x46, {src, dst, 0}), 6);
}
uint8_t SendZWaveDeleteReturnRouteCmd(RFDongle* m, uint8_t node) { return Now(m, 0, Request(0x47, {node, 0}), 5); }
uint8_t SendZWaveCreateNewPrimaryCmd(RFDongle* m, uint8_t mode) { return Now(m, 0, Request(0x4D, {mode, 0}), 5); }
uint8_t SendZWaveControllerChangeCmd(RFDongle* m, uint8_t mode) { return Now(m, 0, Request(0x4C, {mode, 0}), 5); }

uint8_t SendZWaveBindDeviceCmd(RFDongle* m, uint8_t mode) {
  std::vector<uint8_t> f = Request(0x4A, {mode, 0});
  if (mode == 5) {
    RFDongle* sys = gpSystemDongle;
    if (ctl().m0.gSystemLedAround != 1 && sys) {
      ctl().m0.gSystemLedAround = 1;
      SendSystemLedCommonCmd(sys, 17, 1);
    }
  }
  return Now(m, 0, std::move(f), 5);
}

uint8_t SendZWaveDeleteDeviceCmd(RFDongle* m, uint8_t mode) { return Now(m, 0, Request(0x4B, {mode, 0}), 5); }
uint8_t SendZWaveDeleteFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(0x61, {GetDeviceIDFromGID(gid), 0}), 5);
}
uint8_t SendZWaveReplaceFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(0x63, {GetDeviceIDFromGID(gid), 0}), 5);
}
uint8_t SendZWaveIsFailDeviceCmd(RFDongle* m, uint16_t gid) {
  return Now(m, 0, Request(0x62, {GetDeviceIDFromGID(gid)}));
}

uint8_t SendZWaveRequestNifCmd(uint16_t gid, int park) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) {
    DRAVON_LOG(6, TAG_WRAP, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  auto f = Request(0x60, {GetDeviceIDFromGID(gid)});
  if (park || !IsDeviceSendCmdInstantly(gid)) return Parked(m, gid, std::move(f));
  return Now(m, gid, std::move(f));
}

uint8_t SendZWaveNifCmd(uint16_t gid) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  if (!m) {
    DRAVON_LOG(6, TAG_WRAP, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  auto f = Request(0x12, {GetDeviceIDFromGID(gid), static_cast<uint8_t>(GetZWaveTxOption(m)), 0});
  if (!IsDeviceSendCmdInstantly(gid)) return Parked(m, gid, std::move(f), 6);
  return Now(m, gid, std::move(f), 6);
}
