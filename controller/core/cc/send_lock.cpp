// Senders of the Door Lock, User Code and Simple AV Control command classes.
#include <cstring>

#include "cc/send_common.h"
#include "cc/senders.h"
#include "controller.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;


namespace {
constexpr uint8_t kStatusAvailable = 0x00, kStatusOccupied = 0x01;
constexpr size_t kMinCodeLength = 4, kMaxCodeLength = 10;
}  // namespace

uint8_t SendZWaveDoorLockOperationSet(int s, uint16_t gid, uint8_t mode) { return ToNode(s, gid, {0x62, 0x01, mode}); }
uint8_t SendZWaveChannelDoorLockOperationSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(s, gid, ep, {0x62, 0x01, mode});
}
uint8_t SendZWaveDoorLockOperationGet(int s, uint16_t gid) { return ToNode(s, gid, {0x62, 0x02}); }
uint8_t SendZWaveChannelDoorLockOperationGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {0x62, 0x02});
}

uint8_t SendZWaveusercodeput(int s, uint16_t gid, uint8_t userId, const char* code) {
  const size_t n = code ? std::strlen(code) : 0;
  if (n < kMinCodeLength || n > kMaxCodeLength) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  uint8_t bytes[4 + kMaxCodeLength] = {0x63, 0x01, userId, kStatusOccupied};
  std::memcpy(bytes + 4, code, n);
  return ToNode(s, gid, bytes, 4 + n);
}

// All-zero digits of a 5 or 6 digit code clear the user's code (status available).
uint8_t SendZWaveusercodeset(int s, uint16_t gid, uint8_t userId, uint8_t digitCount, const uint8_t digits[6]) {
  if (digitCount < 4 || digitCount > 6) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  bool anySet = false;
  for (int i = 0; i < digitCount; ++i) anySet |= digits[i] != 0;
  const bool occupied = digitCount == 4 || anySet;
  uint8_t bytes[10] = {0x63, 0x01, userId, occupied ? kStatusOccupied : kStatusAvailable};
  for (int i = 0; i < digitCount; ++i) bytes[4 + i] = occupied ? digits[i] : 0;
  return ToNode(s, gid, bytes, 4u + digitCount);
}

uint8_t SendZWaveusercodeget(int s, uint16_t gid, uint8_t userId) {
  ctl().usercode.userID = 0;
  ctl().usercode.userIDstatus = 254;
  ctl().usercode.usercodesize = 0;
  return ToNode(s, gid, {0x63, 0x02, userId});
}

uint8_t SendZWaveusercodenumget(int s, uint16_t gid) { return ToNode(s, gid, {0x63, 0x04}); }

uint8_t SendZWaveChannelSimpleAVset(int s, uint16_t gid, uint8_t ep, uint16_t avCommand) {
  const uint8_t seq = ++ctl().sequences.seqnum;
  return ToEndPoint(s, gid, ep,
                    {0x94, 0x01, seq, 0x00, 0x00, 0x00, static_cast<uint8_t>(avCommand >> 8),
                     static_cast<uint8_t>(avCommand)});
}
