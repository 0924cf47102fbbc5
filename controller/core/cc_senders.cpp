// Command-class senders used by the job workers, the timer and the wake-up thread.
#include "cc_senders.h"

#include <cstring>

#include "dravonlog.h"
#include "records.h"
#include "send_engine.h"

std::atomic<uint8_t> getcapreportflag{1};
std::atomic<uint8_t> userID{0}, userIDstatus{0}, usercodesize{0};

namespace {
uint8_t Node(int sendNow, uint16_t gid, std::initializer_list<int> bytes) {
  CmdInfo cmd;
  FillZWaveCmdToApiInfo(&cmd, gid, static_cast<int>(bytes.size()), bytes);
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}

uint8_t Channel(int sendNow, uint16_t gid, uint8_t ep, std::initializer_list<int> bytes) {
  CmdInfo inner;
  FillZWaveCmdToApiInfo(&inner, gid, static_cast<int>(bytes.size()), bytes);
  return SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, ep, &inner);
}
}  // namespace

uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner) {
  if (!inner) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  CmdInfo cmd;
  const int n = inner->length > 124 ? 124 : inner->length;
  FillZWaveCmdToApiInfo(&cmd, gid, 4, {0x60, 0x0D, srcEp & 0x7F, dstEp});
  memcpy(cmd.data + 4, inner->data, n);
  cmd.length = static_cast<uint8_t>(4 + n);
  cmd.endPoint = dstEp;
  cmd.isForceSecurity = static_cast<uint8_t>(CheckIsSecurityCmdByID(gid, dstEp, inner->data[0]));
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}

uint8_t SendZWaveBasicSet(int s, uint16_t gid, uint8_t value) { return Node(s, gid, {0x20, 0x01, value}); }
uint8_t SendZWaveBasicGet(int s, uint16_t gid) { return Node(s, gid, {0x20, 0x02}); }
uint8_t SendZWaveChannelBasicGet(int s, uint16_t gid, uint8_t ep) { return Channel(s, gid, ep, {0x20, 0x02}); }
uint8_t SendZWaveSwitchBinaryGet(int s, uint16_t gid) { return Node(s, gid, {0x25, 0x02}); }
uint8_t SendZWaveChannelSwitchBinaryGet(int s, uint16_t gid, uint8_t ep) { return Channel(s, gid, ep, {0x25, 0x02}); }
uint8_t SendZWaveSwitchMultilevelGet(int s, uint16_t gid) { return Node(s, gid, {0x26, 0x02}); }
uint8_t SendZWaveChannelMutilevelGet(int s, uint16_t gid, uint8_t ep) { return Channel(s, gid, ep, {0x26, 0x02}); }
uint8_t SendZWaveDoorLockOperationGet(int s, uint16_t gid) { return Node(s, gid, {0x62, 0x02}); }
uint8_t SendZWaveMeterGet(int s, uint16_t gid, uint8_t scale) { return Node(s, gid, {0x32, 0x01, (scale & 7) << 3}); }
uint8_t SendZWaveChannelMeterGet(int s, uint16_t gid, uint8_t ep) { return Channel(s, gid, ep, {0x32, 0x01}); }

uint8_t SendZWaveMultiChannelGetCapability(int s, uint16_t gid, uint8_t ep) {
  --getcapreportflag;
  return Node(s, gid, {0x60, 0x09, ep});
}

uint8_t SendZWaveSecuritySchemeReport(int s, uint16_t gid) { return Node(s, gid, {0x98, 0x05, 0x00}); }
uint8_t SendZWaveSecurityNetworkKeyVerify(int s, uint16_t gid) { return Node(s, gid, {0x98, 0x07}); }
uint8_t SendZWaveSecuritySupportCmdReport(int s, uint16_t gid) { return Node(s, gid, {0x98, 0x03, 0x02, 0x85, 0x98}); }
uint8_t SendZWaveThermostatFanModeGet(int s, uint16_t gid) { return Node(s, gid, {0x44, 0x02}); }
uint8_t SendZWaveChannelThermostatFanModeGet(int s, uint16_t gid, uint8_t ep) {
  return Channel(s, gid, ep, {0x44, 0x02});
}
uint8_t SendZWaveThermostatModeGet(int s, uint16_t gid) { return Node(s, gid, {0x40, 0x02}); }
uint8_t SendZWaveChannelThermostatModeGet(int s, uint16_t gid, uint8_t ep) { return Channel(s, gid, ep, {0x40, 0x02}); }
uint8_t SendZWaveThermostatSetpointGet(int s, uint16_t gid, uint8_t type) { return Node(s, gid, {0x43, 0x02, type}); }
uint8_t SendZWaveChannelThermostatSetpointGet(int s, uint16_t gid, uint8_t ep, uint8_t type) {
  return Channel(s, gid, ep, {0x43, 0x02, type});
}
uint8_t SendZWaveSwitchColorget(int s, uint16_t gid, uint8_t c) { return Node(s, gid, {0x33, 0x03, c}); }

uint8_t SendZWaveusercodeget(int s, uint16_t gid, uint8_t user) {
  userID = 0;
  userIDstatus = 254;
  usercodesize = 0;
  return Node(s, gid, {0x63, 0x02, user});
}

uint8_t SendZWaveWakeupIntervalSet(int s, uint16_t gid, uint32_t seconds) {
  RFDongle* m = GetDongleFromGlobalDeviceID(gid);
  const int own = m ? m->nodeid.load() : 0;
  return Node(s, gid, {0x84, 0x04, static_cast<int>((seconds >> 16) & 0xFF), static_cast<int>((seconds >> 8) & 0xFF),
                       static_cast<int>(seconds & 0xFF), own});
}

uint8_t SendZWaveWakeupNoMoreInfo(int s, uint16_t gid) { return Node(s, gid, {0x84, 0x08}); }
