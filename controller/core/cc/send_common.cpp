// Filling and sending one command-class command to a node or through multi-channel encapsulation
// to one of its end points; the encapsulation itself.
#include "cc/send_common.h"

#include <algorithm>
#include <cstring>

#include "cc/senders.h"
#include "dravonlog.h"
#include "model/records.h"

namespace ccsend {

void Fill(CmdInfo* cmd, uint16_t gid, const uint8_t* bytes, size_t n) {
  n = std::min(n, sizeof cmd->data);
  FillZWaveCmdToApiInfo(cmd, gid, static_cast<int>(n), {});
  if (n) std::memcpy(cmd->data, bytes, n);
}

void Fill(CmdInfo* cmd, uint16_t gid, std::initializer_list<uint8_t> bytes) {
  Fill(cmd, gid, bytes.begin(), bytes.size());
}

uint8_t ToNode(int sendNow, uint16_t gid, const uint8_t* bytes, size_t n) {
  CmdInfo cmd;
  Fill(&cmd, gid, bytes, n);
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}

uint8_t ToNode(int sendNow, uint16_t gid, std::initializer_list<uint8_t> bytes) {
  return ToNode(sendNow, gid, bytes.begin(), bytes.size());
}

uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, const uint8_t* bytes, size_t n) {
  CmdInfo inner;
  Fill(&inner, gid, bytes, n);
  return SendZWaveMultiChannelCmdEncap(sendNow, gid, 0, ep, &inner);
}

uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, std::initializer_list<uint8_t> bytes) {
  return ToEndPoint(sendNow, gid, ep, bytes.begin(), bytes.size());
}

}  // namespace ccsend

uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner) {
  if (!inner || inner->length < 1) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  if (inner->length > kMaxEncapsulatedLength) {
    DRAVON_LOG(6, ccsend::kTag, "%s command of %d bytes does not fit, gid:%d\n", __func__, inner->length, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  CmdInfo cmd;
  ccsend::Fill(&cmd, gid, {0x60, 0x0D, static_cast<uint8_t>(srcEp & 0x7F), dstEp});
  std::memcpy(cmd.data + 4, inner->data, inner->length);
  cmd.length = static_cast<uint8_t>(4 + inner->length);
  cmd.endPoint = dstEp;
  cmd.isForceSecurity = static_cast<uint8_t>(CheckIsSecurityCmdByID(gid, dstEp, inner->data[0]));
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}
