// CRC-16 Encapsulation command class: one command with a CRC-CCITT (polynomial 0x1021, initial
// value 0x1D0F, no final XOR) behind it, most significant byte first. The send engine wraps, the
// dispatch unwraps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

enum Crc16EncapCommand : uint8_t { CRC_16_ENCAP = 0x01 };

// Class, command and the checksum around the command.
constexpr int kCrc16Overhead = 4;

// The CRC over the first block, then the second (either may be empty).
uint16_t ZW_CreateCrc16(const uint8_t* first, size_t firstLen, const uint8_t* second, size_t secondLen);
// Class and command of an encapsulation carrying `payloadLength` bytes; the rest is written by the
// encapsulating code. 0 when the result would not fit a command record.
int FillZWaveCRC16Encap(uint16_t gid, CmdInfo* cmd, int payloadLength);
