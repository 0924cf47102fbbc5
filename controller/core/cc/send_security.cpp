// Senders of the Security (S0) command class, and the fillers of the S0 and CRC-16
// encapsulations whose remaining bytes the encapsulating code writes.
#include <algorithm>
#include <iterator>

#include "cc/send_common.h"
#include "cc/senders.h"
#include "model/records.h"

using ccsend::ToNode;

namespace {

constexpr int kS0Overhead = 20;     // header, sender nonce, receiver nonce id and MAC around the payload
constexpr int kCrc16Overhead = 4;   // class, command and the checksum

int FillHeader(uint16_t gid, CmdInfo* cmd, uint8_t cc, uint8_t command, int length) {
  if (!cmd || length < 2 || length > static_cast<int>(sizeof cmd->data)) return 0;
  ccsend::Fill(cmd, gid, {cc, command});
  cmd->length = static_cast<uint8_t>(length);
  return 1;
}

}  // namespace

void FillZWaveGetSecurityNonce(uint16_t gid, CmdInfo* cmd) { ccsend::Fill(cmd, gid, {0x98, 0x40}); }

int FillZWaveSecurityCapsulation(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  return FillHeader(gid, cmd, 0x98, 0x81, payloadLength + kS0Overhead);
}

int FillZWaveSecurityCapsulationNonceGet(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  return FillHeader(gid, cmd, 0x98, 0xC1, payloadLength + kS0Overhead);
}

int FillZWaveCRC16Encap(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  return FillHeader(gid, cmd, 0x56, 0x01, payloadLength + kCrc16Overhead);
}

uint8_t SendZWaveGetSecuritySupportCommand(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x02}); }
uint8_t SendZWaveSecuritySupportCmdReport(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x03, 0x02, 0x85, 0x98}); }
uint8_t SendZWaveGetSecurityScheme(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x04, 0x00}); }
uint8_t SendZWaveSecuritySchemeReport(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x05, 0x00}); }
uint8_t SendZWaveSecuritySchemeInherit(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x08, 0x00}); }

uint8_t SendZWaveSetSecurityKey(int s, RFDongle* module, uint16_t gid) {
  if (!module) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  uint8_t bytes[2 + sizeof module->networkKey] = {0x98, 0x06};
  std::copy(std::begin(module->networkKey), std::end(module->networkKey), bytes + 2);
  return ToNode(s, gid, bytes, sizeof bytes);
}

uint8_t SendZWaveSecurityKeyVerify(int s, uint16_t gid) { return ToNode(s, gid, {0x98, 0x07}); }
