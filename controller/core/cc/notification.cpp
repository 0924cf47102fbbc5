// Notification (Alarm) command class: the sender; the supported report that gives a device its
// notification channels; the report, in its notification and version-1 alarm forms, that turns
// sensor alarms, lock access events and keypad user codes into channel values and events. Serial
// thread; keypad codes travel only as event data.
#include "cc/notification.h"

#include <algorithm>
#include <vector>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/sensor.h"
#include "cc/status_change.h"
#include "cc/user_code.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/gw_types.h"
#include "model/records.h"

uint8_t SendZWaveNotificationSupportedGet(int s, uint16_t gid) {
  return ccsend::ToNode(s, gid, {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_SUPPORTED_GET});
}

namespace {

constexpr uint32_t kSirenCode = 0x0101040A;
constexpr uint32_t kPanicButtonCode = 0x00680001;
constexpr uint32_t kDoorLockSensorCode = 0x0101026A;
constexpr uint32_t kSmartSwitchCode = 0x0101014D;
// Products whose notifications all go to the base channel.
constexpr uint32_t kBaseChannelCodes[] = {0x01010236, kDoorLockSensorCode, 0x01010234, 0x00000064};

enum NotificationType : uint8_t { kAccessControl = 6, kHomeSecurity = 7, kEmergency = 10, kType18 = 18 };
enum AccessControlEvent : uint8_t {
  kManualLock = 1,
  kManualUnlock = 2,
  kKeypadLock = 5,
  kKeypadUnlock = 6,
  kAllCodesDeleted = 12,
  kCodeDeleted = 13,
  kCodeAdded = 14,
  kDoorOpen = 22,
  kDoorClosed = 23,
};
enum HomeSecurityEvent : uint8_t { kTampering = 3, kMotion = 7, kUnknownEvent = 254 };
enum EmergencyEvent : uint8_t { kEmergencyCleared = 3, kEmergencyPanic = 8 };
// Version-1 alarm types.
enum AlarmType : uint8_t {
  kAlarmLowNibble = 1,
  kAlarmHighNibble = 2,
  kAlarmTriggerOff = 12,
  kAlarmLockUser = 19,
  kAlarmLocked = 21,
  kAlarmUnlocked = 22,
  kAlarmLockedAuto = 24,
  kAlarmUnlockedAuto = 25,
};
// Keypad user events: a User Code Report (63 03 user status code...) in the parameters.
constexpr int kKeypadUserAt = 11, kKeypadStatusAt = 12, kKeypadCodeAt = 13, kKeypadMinLength = 14;

// One report: its writes under the update, its events raised once the update ends.
struct Report {
  RFDongle* module;
  ValueUpdate& update;
  DevInfo* dev;
  uint32_t now;
  void Raise(uint32_t code, uint8_t chid) const {
    RFDongle* m = module;
    const uint16_t gid = dev->gid;
    update.After([m, code, gid, chid] { DongleAddResponseMsg(m, code, gid, chid, 0, nullptr); });
  }
};

bool OnBaseChannel(uint32_t code) {
  for (uint32_t c : kBaseChannelCodes)
    if (c == code) return true;
  return false;
}

void AlarmReportV1(const Report& r, const CmdInfo* rec) {
  const uint8_t type = rec->data[2], level = rec->data[3];
  DRAVON_LOG(4, TAG_CORE, "??????????  found type: %d  event : %d\n", type, level);
  ChInfoPtr base = GetBaseChannel(r.dev);
  if (!base) return;
  const bool smartSwitch = r.dev->globalProductCode == kSmartSwitchCode;
  uint32_t code = EVENT_SMOKE_TRIGGER;
  if (type == kAlarmTriggerOff && level == 0) {
    base->basicValue = 0;
    code = EVENT_TRIGGER_OFF;
  } else if (type == kAlarmLowNibble && smartSwitch) {
    base->sensorValue = level + (base->sensorValue & 0xF0);
    base->sensorState = static_cast<uint8_t>(base->sensorValue);
    DRAVON_LOG(4, TAG_CORE, "type %d event %d\n", type, level);
    code = EVENT_SENSOR_STATE_LOW;
  } else if (type == kAlarmHighNibble && smartSwitch) {
    base->sensorValue = (base->sensorValue & 0x0F) + level * 16;
    base->sensorState = static_cast<uint8_t>(base->sensorValue);
    code = EVENT_SENSOR_STATE_HIGH;
  } else if (type == kAlarmLockUser) {
    base->basicValue = 0;
    base->sensorValue = level * 10 + 1;
    code = EVENT_DOORLOCK_CHANGED;
  } else if (type == kAlarmLocked || type == kAlarmLockedAuto) {
    base->basicValue = 255;
    base->dimOnValue = 255;
    base->sensorValue = 0;
    code = EVENT_DOORLOCK_CHANGED;
  } else if (type == kAlarmUnlocked || type == kAlarmUnlockedAuto) {
    base->basicValue = 0;
    base->sensorValue = 1;
    code = EVENT_DOORLOCK_CHANGED;
  } else {
    base->basicValue = 255;
  }
  r.Raise(code, base->chid);
}

void AccessControl(const Report& r, ChInfo* ch, const CmdInfo* rec, uint8_t event) {
  const uint8_t* d = rec->data;
  const bool doorLockSensor = r.dev->globalProductCode == kDoorLockSensorCode;
  ch->lastBeatTime = r.now;
  switch (event) {
    case kManualLock:
      ch->basicValue |= 1;
      r.Raise(EVENT_STATUS_UPDATE, ch->chid);
      return;
    case kManualUnlock:
      ch->basicValue &= 0xFE;
      r.Raise(EVENT_STATUS_UPDATE, ch->chid);
      return;
    case kKeypadLock:
    case kKeypadUnlock: {
      if (rec->length < kKeypadMinLength) {
        DRAVON_LOG(6, TAG_CORE, "size %d is wrong !!!\n", rec->length);
        return;
      }
      ch->sensorValue = d[kKeypadUserAt] * 10 + (d[5] ? 1 : 0);
      // The code is kept and its event raised (a call into the service) after the update.
      r.update.After([module = r.module, gid = r.dev->gid, chid = ch->chid, user = d[kKeypadUserAt],
                      status = d[kKeypadStatusAt], code = std::vector<uint8_t>(d + kKeypadCodeAt, d + rec->length),
                      event] {
        SetLastUserCode(user, status, code.data(), code.size());
        RaiseUserCodeEvent(module, event == kKeypadLock ? EVENT_USERCODE_CLOSE : EVENT_USERCODE_OPEN, gid, chid);
      });
      return;
    }
    case kAllCodesDeleted:
    case kCodeDeleted:
    case kCodeAdded:
      // Read every code of the lock again.
      r.update.After([module = r.module, gid = r.dev->gid] {
        QueueDongleJob(module, JOB_ZWAVE_USERCODE_GET_ALL, gid, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW);
      });
      return;
    case kDoorOpen:
      ch->basicValue = doorLockSensor ? ch->basicValue % 2 : 255;
      r.Raise(EVENT_DOOR_OPEN, ch->chid);
      return;
    case kDoorClosed:
      ch->basicValue = doorLockSensor ? ((ch->basicValue & 1) | 2) : 0;
      r.Raise(EVENT_DOOR_CLOSE, ch->chid);
      return;
    default:
      DRAVON_LOG(6, TAG_CORE, "NOTIFICATION_REPORT_ACCESS_CONTROL_V3 - no support !!! (event: %d)\n", event);
      return;
  }
}

void NotificationReport(const Report& r, const CmdInfo* rec) {
  const uint8_t type = rec->data[6], event = rec->data[7];
  DevInfo* dev = r.dev;
  DRAVON_LOG(4, TAG_CORE, "??????????  found type: %d  event : %d\n", type, event);
  if (type == kHomeSecurity && event == kTampering) {
    dev->tamper = 0xFF;
    dev->lastTamperTime = r.now;
    r.Raise(EVENT_TAMPER, 0);
    return;
  }
  if (type == kHomeSecurity && event == kMotion) {
    ChInfoPtr base = GetBaseChannel(dev);
    if (!base) return;
    base->basicValue = 255;
    base->lastBeatTime = r.now;
    r.Raise(EVENT_PIR_TRIGGER, base->chid);
    return;
  }
  if (type == kType18) {
    ChInfoPtr base = GetBaseChannel(dev);
    if (!base) return;
    const uint8_t v = event ? 255 : 0;
    base->sensorValue = v;
    base->basicValue = v;
    base->lastBeatTime = r.now;
    r.Raise(event ? EVENT_NOTIFICATION_ON : EVENT_TRIGGER_OFF, base->chid);
    return;
  }
  if (type == kEmergency && (event == kEmergencyCleared || event == kEmergencyPanic)) {
    ChInfoPtr base = GetBaseChannel(dev);
    if (!base) return;
    if (event == kEmergencyCleared) {
      base->sensorValue = 0;
    } else {
      base->sensorValue = 255;
      base->basicValue = 255;
      DRAVON_LOG(4, TAG_CORE, "emergency event %d, gid:%d\n", event, dev->gid);
    }
    r.Raise(EVENT_PANIC_TRIGGER, base->chid);
    return;
  }

  const bool panicButton = dev->globalProductCode == kPanicButtonCode;
  GWFuncType ft = ConvertZWaveNotificationToGWFuncType(type, event);
  if (panicButton) ft = GW_FUNC_REMOTE_CONTROLLER;
  ChInfoPtr ch = OnBaseChannel(dev->globalProductCode) || ft == GW_FUNC_BINARY_SENSOR ? GetBaseChannel(dev)
                                                                                         : GetChannelFromDevice(dev, ft);
  if (!ch) return;
  DRAVON_LOG(4, TAG_CORE, "3. ??????????  found %d ,ID= %d, type: %d  functiontype : %d\n", dev->gid, ch->chid, type,
             ft);
  if (type == kAccessControl) {
    AccessControl(r, ch.get(), rec, event);
    return;
  }
  EventCode code;
  if (event == 0 || (type == kHomeSecurity && event == kUnknownEvent)) {
    ch->basicValue = 0;
    code = ConvertGWFuncTypeToEventCode(ft, 0);
  } else {
    ch->basicValue = 255;
    code = panicButton ? EventCode{EVENT_PANIC_TRIGGER} : ConvertGWFuncTypeToEventCode(ft, 255);
  }
  ch->lastBeatTime = r.now;
  if (code) r.Raise(code, ch->chid);
}

}  // namespace

void HZCC_NotificationReport(DevInfo* dev, const CmdInfo* rec) {
  ValueUpdate update(dev);
  const Report r{GetDongleFromGlobalDeviceID(dev->gid), update, dev, static_cast<uint32_t>(WallSeconds())};
  if (rec->length >= 8)
    NotificationReport(r, rec);
  else
    AlarmReportV1(r, rec);
}

void HZCC_NotificationSupportReport(DevInfo* dev, const CmdInfo* rec) {
  if (rec->length < 3 || dev->globalProductCode == kSirenCode) return;
  const size_t count = std::min<size_t>(rec->data[2] & 0x1F, rec->length - 3u);
  AddSupportedChannels(
      dev, rec->data + 3, count, 0,
      [](unsigned type, const DevInfo*) -> uint8_t { return ConvertZWaveNotificationToGWFuncType2(type); }, false);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_REPORT, 4,
     [](const CcContext& c) { HZCC_NotificationReport(c.dev, c.rec); }},
    {COMMAND_CLASS_NOTIFICATION, NOTIFICATION_SUPPORTED_REPORT, 2,
     [](const CcContext& c) { HZCC_NotificationSupportReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList NotificationRows() { return RowsOf(kRows); }
