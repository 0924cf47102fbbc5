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

// Raised when the update ends, on the module only while its port is open.
void Raise(ValueUpdate& u, const ChInfo* ch, uint32_t code) {
  const uint16_t gid = ch->gid;
  const uint8_t chid = ch->chid;
  u.After([gid, chid, code] { DongleAddResponseMsg(GetDongleFromGlobalDeviceID(gid), code, gid, chid, 0, nullptr); });
}

}  // namespace

void SetDoorLockValue(ValueUpdate& u, ChInfo* ch, uint8_t value) {
  if (!ch) return;
  ch->basicValue = value;
  Raise(u, ch, EVENT_DOORLOCK_CHANGED);
}

void HZCC_DoorLockOperationReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  if (!ch) return;
  const uint8_t mode = rec->data[2];
  ValueUpdate u(dev);
  if (mode == kModeSecured)
    ch->sensorValue = 0;
  else if (mode == kModeUnsecured && ch->sensorValue == 0)
    ch->sensorValue = 1;
  if (dev->globalProductCode == kYaleLockCode) return;
  SetDoorLockValue(u, ch, mode);
}

void HZCC_DoorLockOperationSet(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  if (!ch) return;
  const uint8_t mode = rec->data[2];
  ValueUpdate u(dev);
  if (mode == kModeSecured || mode == kModeSecuredKeypad)
    ch->sensorValue = 0;
  else if (mode == kModeUnsecured && ch->sensorValue == 0)
    ch->sensorValue = 1;
  DRAVON_LOG(4, TAG_CORE, "DoorLockOperationSet gid:%d, ch:%d  pSensor->sensorValue =%d  basicvalue=%d\n", ch->gid,
             ch->chid, ch->sensorValue, ch->basicValue);
  NotifyStatusChange(u, ch, mode);
}

void HZCC_EntryControlNotification(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  if (!ch || rec->length < 5) return;
  ValueUpdate u(dev);
  switch (rec->data[4]) {
    case kArmAll:
      ch->sensorValue = 0;
      ch->basicValue = 255;
      Raise(u, ch, EVENT_ARM_ALL);
      break;
    case kDisarmAll:
      ch->sensorValue = 1;
      ch->basicValue = 0;
      Raise(u, ch, EVENT_DISARM_ALL);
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
       HZCC_DoorLockOperationSet(c.dev, c.ch, c.rec);
     }},
    {COMMAND_CLASS_DOOR_LOCK, DOOR_LOCK_OPERATION_REPORT, 3,
     [](const CcContext& c) {
       DoorLockTrace(c);
       HZCC_DoorLockOperationReport(c.dev, c.ch, c.rec);
     }},
    {COMMAND_CLASS_DOOR_LOCK, kAnyCommand, 2, DoorLockTrace},
    {COMMAND_CLASS_ENTRY_CONTROL, ENTRY_CONTROL_NOTIFICATION, 2,
     [](const CcContext& c) { HZCC_EntryControlNotification(c.dev, c.ch, c.rec); }},
};

}  // namespace

CcRowList DoorLockRows() { return RowsOf(kRows); }
