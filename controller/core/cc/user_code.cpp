// User Code command class: senders (a Get clears the last answer it waits for), and the rows of the
// reports (the handlers are still outside calls).
#include "cc/user_code.h"

#include <cstring>

#include "cc/cc.h"
#include "cc/rows.h"
#include "controller.h"
#include "link/send_engine.h"
#include "outside.h"

using ccsend::ToNode;

namespace {
// The status byte of a user id.
constexpr uint8_t kStatusAvailable = 0x00, kStatusOccupied = 0x01;
constexpr size_t kMinCodeLength = 4, kMaxCodeLength = 10;
}  // namespace

uint8_t SendZWaveusercodeput(int s, uint16_t gid, uint8_t userId, const char* code) {
  const size_t n = code ? std::strlen(code) : 0;
  if (n < kMinCodeLength || n > kMaxCodeLength) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  uint8_t bytes[4 + kMaxCodeLength] = {COMMAND_CLASS_USER_CODE, USER_CODE_SET, userId, kStatusOccupied};
  std::memcpy(bytes + 4, code, n);
  return ToNode(s, gid, bytes, 4 + n);
}

// All-zero digits of a 5 or 6 digit code clear the user's code (status available).
uint8_t SendZWaveusercodeset(int s, uint16_t gid, uint8_t userId, uint8_t digitCount, const uint8_t digits[6]) {
  if (digitCount < 4 || digitCount > 6) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  bool anySet = false;
  for (int i = 0; i < digitCount; ++i) anySet |= digits[i] != 0;
  const bool occupied = digitCount == 4 || anySet;
  uint8_t bytes[10] = {COMMAND_CLASS_USER_CODE, USER_CODE_SET, userId, occupied ? kStatusOccupied : kStatusAvailable};
  for (int i = 0; i < digitCount; ++i) bytes[4 + i] = occupied ? digits[i] : 0;
  return ToNode(s, gid, bytes, 4u + digitCount);
}

uint8_t SendZWaveusercodeget(int s, uint16_t gid, uint8_t userId) {
  auto& last = ctl().usercode;
  last.userID = 0;
  last.userIDstatus = 254;
  last.usercodesize = 0;
  return ToNode(s, gid, {COMMAND_CLASS_USER_CODE, USER_CODE_GET, userId});
}

uint8_t SendZWaveusercodenumget(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_USER_CODE, USERS_NUMBER_GET});
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_USER_CODE, USER_CODE_REPORT, 4, [](const CcContext& c) { HZCC_Usercode_Report(c.dev, c.rec); }},
    {COMMAND_CLASS_USER_CODE, USERS_NUMBER_REPORT, 3, [](const CcContext& c) { HZCC_UsersNumberReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList UserCodeRows() { return RowsOf(kRows); }
