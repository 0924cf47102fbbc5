// Door Lock and Entry Control command classes: senders, and what locks and keypads send: a lock's
// state (sensorValue 0 locked, 1 unlocked), a keypad locking or unlocking through the gateway, and
// a keypad arming or disarming everything. Every Door Lock command is traced. Serial thread.
#include "cc/door_lock.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

uint8_t SendZWaveDoorLockOperationSet(int s, uint16_t gid, uint8_t mode) {
  return ToNode(s, gid, {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_SET, mode});
}
uint8_t SendZWaveChannelDoorLockOperationSet(int s, uint16_t gid, uint8_t ep, uint8_t mode) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_SET, mode});
}
uint8_t SendZWaveDoorLockOperationGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_GET});
}
uint8_t SendZWaveChannelDoorLockOperationGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_GET});
}

namespace {

constexpr uint32_t kYaleLockCode = 0x02120001;
constexpr uint8_t kModeSecured = 0xFF, kModeUnsecured = 0x00, kModeSecuredKeypad = 0x64;
enum EntryControlEvent : uint8_t { kDisarmAll = 3, kArmAll = 4 };

void Raise(const ChInfo* ch, uint32_t code) {
  DongleAddResponseMsg(GetDongleFromGlobalDeviceID(ch->gid), code, ch->gid, ch->chid, 0, nullptr);
}

uint32_t ProductCodeOf(const ChInfo* ch) {
  DevInfoPtr dev = GetDeviceFromDongle(GetDongleFromGlobalDeviceID(ch->gid), ch->gid);
  return dev ? dev->globalProductCode.load() : 0;
}

}  // namespace

void SetDoorLockValue(ChInfo* ch, uint8_t value) {
  if (!ch) return;
  ch->basicValue = value;
  Raise(ch, EVENT_DOORLOCK_CHANGED);
}

void HZCC_DoorLockOperationReport(ChInfo* ch, const CmdInfo* rec) {
  if (!ch) return;
  const uint8_t mode = rec->data[2];
  if (mode == kModeSecured)
    ch->sensorValue = 0;
  else if (mode == kModeUnsecured && ch->sensorValue == 0)
    ch->sensorValue = 1;
  if (ProductCodeOf(ch) == kYaleLockCode) return;
  SetDoorLockValue(ch, mode);
}

void HZCC_DoorLockOperationSet(ChInfo* ch, const CmdInfo* rec) {
  if (!ch) return;
  const uint8_t mode = rec->data[2];
  if (mode == kModeSecured || mode == kModeSecuredKeypad)
    ch->sensorValue = 0;
  else if (mode == kModeUnsecured && ch->sensorValue == 0)
    ch->sensorValue = 1;
  DRAVON_LOG(4, TAG_CORE, "DoorLockOperationSet gid:%d, ch:%d  pSensor->sensorValue =%d  basicvalue=%d\n", ch->gid,
             ch->chid, ch->sensorValue, ch->basicValue);
  NotifyStatusChange(ch, mode);
}

void HZCC_EntryControlNotification(ChInfo* ch, const CmdInfo* rec) {
  if (!ch || rec->length < 5) return;
  switch (rec->data[4]) {
    case kArmAll:
      ch->sensorValue = 0;
      ch->basicValue = 255;
      Raise(ch, EVENT_ARM_ALL);
      break;
    case kDisarmAll:
      ch->sensorValue = 1;
      ch->basicValue = 0;
      Raise(ch, EVENT_DISARM_ALL);
      break;
    default:
      break;
  }
}

namespace {

void DoorLockTrace(const CcContext& c) {
  DRAVON_LOG(4, TAG_CORE, "1.DoorLockOperationSet gid:%d, ch:%d, data2=%d\n", c.rec->gid, c.ch->chid,
             c.rec->data[1]);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_SET, 3,
     [](const CcContext& c) {
       DoorLockTrace(c);
       DRAVON_LOG(4, TAG_CORE, "2. DoorLockOperationSet gid:%d, ch:%d\n", c.rec->gid, c.ch->chid);
       HZCC_DoorLockOperationSet(c.ch, c.rec);
     }},
    {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_REPORT, 3,
     [](const CcContext& c) {
       DoorLockTrace(c);
       HZCC_DoorLockOperationReport(c.ch, c.rec);
     }},
    {COMMAND_CLASS_DOOR_LOCK, kAnyCommand, 2, DoorLockTrace},
    {COMMAND_CLASS_ENTRY_CONTROL, ENTRY_CONTROL_NOTIFICATION, 2,
     [](const CcContext& c) { HZCC_EntryControlNotification(c.ch, c.rec); }},
};

}  // namespace

CcRowList DoorLockRows() { return RowsOf(kRows); }
