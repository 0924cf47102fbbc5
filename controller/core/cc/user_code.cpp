// User Code command class: senders (a Get clears the last answer it waits for); the reports of a
// lock's codes and number of users, kept in its channel and as the process-wide last answer
// (controller.h), whose text travels only as event data: codes never reach the log. Handlers run on
// the serial thread.
#include "cc/user_code.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "controller.h"
#include "dravonlog.h"
#include "hooks.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/event_codes.h"
#include "model/gw_types.h"
#include "model/records.h"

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
  {
    std::lock_guard<std::mutex> g(last.usercodeReadLock);
    std::memset(last.usercode_read, 0, sizeof last.usercode_read);
  }
  return ToNode(s, gid, {COMMAND_CLASS_USER_CODE, USER_CODE_GET, userId});
}

uint8_t SendZWaveusercodenumget(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_USER_CODE, USERS_NUMBER_GET});
}

bool CarriesUserCode(const uint8_t* f, size_t n) {
  constexpr uint8_t kAppCommand = 0x04, kAppCommandBridge = 0xA8;
  if (n < 4 || (f[3] != kAppCommand && f[3] != kAppCommandBridge)) return false;
  size_t at = f[3] == kAppCommand ? 7 : 8;
  // Envelopes: multi-channel (60 0D source destination) and CRC-16 (56 01).
  for (int depth = 0; depth < 2 && at + 1 < n; ++depth) {
    if (f[at] == COMMAND_CLASS_MULTI_CHANNEL && f[at + 1] == 0x0D)
      at += 4;
    else if (f[at] == COMMAND_CLASS_CRC_16_ENCAP && f[at + 1] == 0x01)
      at += 2;
  }
  if (at >= n) return false;
  if (f[at] == COMMAND_CLASS_USER_CODE || f[at] == COMMAND_CLASS_ENTRY_CONTROL) return true;
  // Access control notifications: the keypad events carry the user's code.
  constexpr uint8_t kNotificationReport = 0x05, kAccessControl = 6;
  return f[at] == COMMAND_CLASS_NOTIFICATION && at + 6 < n && f[at + 1] == kNotificationReport &&
         f[at + 6] == kAccessControl;
}

void SetLastUserCode(uint8_t userId, uint8_t status, const uint8_t* code, size_t size) {
  auto& last = ctl().usercode;
  size = std::min(size, sizeof last.usercode_read);
  std::lock_guard<std::mutex> g(last.usercodeReadLock);
  last.userID = userId;
  last.userIDstatus = status;
  last.usercodesize = static_cast<uint8_t>(size);
  std::memset(last.usercode_read, 0, sizeof last.usercode_read);
  if (size) std::memcpy(last.usercode_read, code, size);
}

void RaiseUserCodeEvent(RFDongle* module, uint32_t code, uint16_t gid, uint8_t chid) {
  const std::string text = controllerHooks().UsercodereportToJsonstr();
  DongleAddResponseMsg(module, code, gid, chid, static_cast<int>(text.size()),
                       text.empty() ? nullptr : reinterpret_cast<const uint8_t*>(text.data()));
}

void HZCC_Usercode_Report(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t userId = rec->data[2], status = rec->data[3];
  const size_t size = std::min<size_t>(rec->length - 4u, kMaxCodeLength);
  SetLastUserCode(userId, status, rec->data + 4, size);
  ChInfoPtr ch = GetChannelFromDevice(dev, rec->endPoint);
  const int changed = SetUsercodeValue(ch.get(), userId, status, rec->data + 4, size);
  if (ctl().usercode.gUserCodeReadOut && !changed) {
    DRAVON_LOG(2, TAG_CORE, "SetUsercodeValue - no change (userID: %d)\n", userId);
    return;
  }
  RaiseUserCodeEvent(GetDongleFromGlobalDeviceID(dev->gid), EVENT_USERCODE_UPDATE, dev->gid, ch ? ch->chid : 0);
}

void HZCC_UsersNumberReport(DevInfo* dev, const CmdInfo* rec) {
  ChInfoPtr ch = GetChannelFromDevice(dev, rec->endPoint);
  if (!ch) return;
  ctl().usercode.userIDnum = rec->data[2];
  ValueUpdate u(dev);
  ch->sensorType = SENSOR_TYPE_USERCODE;
  ch->valueFuncType = GW_FUNC_DOOR_LOCK;
  ch->valueArea[0] = rec->data[2];  // "usernum"
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_USER_CODE, USER_CODE_REPORT, 4, [](const CcContext& c) { HZCC_Usercode_Report(c.dev, c.rec); }},
    {COMMAND_CLASS_USER_CODE, USERS_NUMBER_REPORT, 3, [](const CcContext& c) { HZCC_UsersNumberReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList UserCodeRows() { return RowsOf(kRows); }
