// User Code command class: the codes of door locks.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum UserCodeCommand : uint8_t {
  USER_CODE_SET = 0x01,
  USER_CODE_GET = 0x02,
  USER_CODE_REPORT = 0x03,
  USERS_NUMBER_GET = 0x04,
  USERS_NUMBER_REPORT = 0x05,
};

// A code of 4 to 10 characters; others are refused (0x20).
uint8_t SendZWaveusercodeput(int sendNow, uint16_t gid, uint8_t userId, const char* code);
// 4, 5 or 6 digits given as byte values; 5 or 6 zero digits clear the code. Other counts: 0x20.
uint8_t SendZWaveusercodeset(int sendNow, uint16_t gid, uint8_t userId, uint8_t digitCount, const uint8_t digits[6]);
uint8_t SendZWaveusercodeget(int sendNow, uint16_t gid, uint8_t userId);
uint8_t SendZWaveusercodenumget(int sendNow, uint16_t gid);
