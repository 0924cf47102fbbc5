// CRC-16 Encapsulation: the checksum, most significant bit first, and the filler of the envelope.
#include "cc/crc16_encap.h"

#include "cc/cc.h"
#include "link/send_engine.h"

namespace {
uint16_t crc_run(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; p && i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}
}  // namespace

uint16_t ZW_CreateCrc16(const uint8_t* first, size_t firstLen, const uint8_t* second, size_t secondLen) {
  return crc_run(crc_run(0x1D0F, first, firstLen), second, secondLen);
}

int FillZWaveCRC16Encap(uint16_t gid, CmdInfo* cmd, int payloadLength) {
  const int length = payloadLength + kCrc16Overhead;
  if (!cmd || length < 2 || length > static_cast<int>(sizeof cmd->data)) return 0;
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_CRC_16_ENCAP, CRC_16_ENCAP});
  cmd->length = static_cast<uint8_t>(length);
  return 1;
}
