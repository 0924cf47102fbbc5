// User Code command class: the codes of door locks.
#pragma once

#include <cstdint>

#include <cstddef>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;
struct RFDongle;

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

// Report handlers (serial thread): a lock's code (event 4701 with the code's text) and its number of
// users.
void HZCC_Usercode_Report(DevInfo* dev, const CmdInfo* rec);
void HZCC_UsersNumberReport(DevInfo* dev, const CmdInfo* rec);
// The process-wide last answer: user id, status and the code's first 10 bytes at most.
void SetLastUserCode(uint8_t userId, uint8_t status, const uint8_t* code, size_t size);
// Raises `code` with the text of the last answer as its data (none when there is no text).
void RaiseUserCodeEvent(RFDongle* module, uint32_t code, uint16_t gid, uint8_t chid);
// Whether a received Serial API frame carries a user code or what a keypad's user typed (User Code,
// keypad Notification or Entry Control, also inside multi-channel or CRC-16 envelopes): such frames
// are logged by header and length only.
bool CarriesUserCode(const uint8_t* frame, size_t n);
