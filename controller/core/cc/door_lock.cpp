// Door Lock and Entry Control command classes: senders, and the rows of what locks and keypads
// send (the handlers are still outside calls; every Door Lock command is traced).
#include "cc/door_lock.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "outside.h"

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
