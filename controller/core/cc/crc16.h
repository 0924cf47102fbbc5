// CRC-CCITT (polynomial 0x1021, initial value 0x1D0F, no final XOR) of the CRC-16 encapsulation.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC over the first block, then the second (either may be empty).
uint16_t ZW_CreateCrc16(const uint8_t* first, size_t firstLen, const uint8_t* second, size_t secondLen);
