// CRC-CCITT with initial value 0x1D0F, most significant bit first, as CRC-16 encapsulation uses it.
#include "cc/crc16.h"

namespace {
uint16_t crc_run(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; p && i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}
}  // namespace

uint16_t ZW_CreateCrc16(const uint8_t* first, size_t firstLen, const uint8_t* second, size_t secondLen) {
  return crc_run(crc_run(0x1D0F, first, firstLen), second, secondLen);
}
