// Simple AV Control command class: the sender (each command with the next sequence number), and the
// keys of the gateway's own remotes, which raise button events and arm or disarm the automation
// daemon's home-security alarm. The handler runs on the serial thread and raises the events in
// order at once; the D-Bus calls (up to 1 s and 5 s) and the sirens' all-off run on the quick job
// worker, so the serial thread keeps acknowledging the module's frames.
#include "cc/simple_av_control.h"

#include <string>

#include "cc/basic.h"
#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "controller.h"
#include "dravonlog.h"
#include "hooks.h"
#include "jobs/jobs.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/gw_types.h"
#include "model/records.h"

uint8_t SendZWaveChannelSimpleAVset(int s, uint16_t gid, uint8_t ep, uint16_t avCommand) {
  const uint8_t seq = ++ctl().sequences.seqnum;
  // Sequence number, key attributes 0, two reserved bytes, then the AV command (most significant first).
  return ccsend::ToEndPoint(s, gid, ep,
                            {COMMAND_CLASS_SIMPLE_AV_CONTROL, SIMPLE_AV_CONTROL_SET, seq, 0x00, 0x00, 0x00,
                             static_cast<uint8_t>(avCommand >> 8), static_cast<uint8_t>(avCommand)});
}

namespace {

constexpr uint32_t kRemoteA = 0x01010826, kRemoteB = 0x0101081D;
// What the alarm job does, in this order (its data byte).
constexpr uint8_t kAllOff = 0x01, kArm = 0x02, kDisarm = 0x04, kLogSirens = 0x08;
constexpr const char* kReloadKey = "jsonsetall_number";

struct AvKey {
  uint16_t command;
  int32_t sensorValue;
  uint32_t event;
};
// Keys that only raise their button.
constexpr AvKey kButtons[] = {
    {0x0005, 4, 4404}, {0x0013, 5, 4405}, {0x0016, 6, 4406}, {0x0014, 7, 4407}, {0x0017, 8, 4408},
};
constexpr uint16_t kKeyArm = 0x0003, kKeyDisarm = 0x0004, kKeyThree = 0x0002;
constexpr uint32_t kButton2Down = 4402, kButton3Down = 4403;

// Tells clients to reload the automation configuration: the time as decimal text.
void MarkConfigurationChanged() {
  controllerHooks().dravon_dbus_set_nvram(kReloadKey, std::to_string(static_cast<long long>(WallSeconds())).c_str());
}

}  // namespace

void RunSimpleAvAlarmJob(RFDongle* module, uint8_t actions) {
  if (actions & kAllOff) {
    // The list is copied: the sends may wait, and other threads need the device lock meanwhile.
    for (const auto& dev : GetDeviceList(module)) {
      ChInfoPtr base = GetBaseChannel(dev);
      if (!base) continue;
      if (actions & kLogSirens)
        DRAVON_LOG(5, TAG_CORE, "+++++++ pChInfo->functionType %d , gid=%d \n", base->functype, dev->gid);
      if (base->functype != GW_FUNC_SIREN) continue;
      SendZWaveBasicSet(0, dev->gid, 0);
      DRAVON_LOG(5, TAG_CORE, "+++++++send basic set pChInfo->functionType %d , gid=%d \n", base->functype, dev->gid);
    }
    if (RFDongle* sys = gpSystemDongle) SendSystemSound(sys, 0);
  }
  if (actions & (kArm | kDisarm)) {
    controllerHooks().dravon_dbus_switch_app("setHomeScene", (actions & kArm) ? 1 : 0);
    MarkConfigurationChanged();
  }
}

void HZCC_SimpleAVControl(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t* d = rec->data;
  ChInfoPtr base = GetBaseChannel(dev);
  if (rec->length < 8 || !base || (d[3] & 7) != 0) return;
  const uint16_t command = static_cast<uint16_t>(d[6] << 8 | d[7]);
  DRAVON_LOG(3, TAG_CORE, "cmd 0x%x\n", command);
  RFDongle* module = GetDongleFromGlobalDeviceID(dev->gid);
  const uint32_t code = dev->globalProductCode;
  const uint16_t gid = dev->gid;
  // The key's value under the update; its events and jobs once the update ends.
  ValueUpdate u(dev);
  const bool alarmAllowed = base->mainScene == 0;
  auto raise = [&](uint32_t event) {
    u.After([module, event, gid] { DongleAddResponseMsg(module, event, gid, 0, 0, nullptr); });
  };
  auto queue = [&](uint8_t actions) {
    u.After([module, actions, gid] {
      QueueDongleJob(module, JOB_ZWAVE_SIMPLE_AV_ALARM, gid, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW, 0, {actions});
    });
  };
  // All-off, then disarm when the remote may switch the alarm.
  auto allOffAndDisarm = [&](uint8_t extra) {
    queue(static_cast<uint8_t>(kAllOff | extra | (alarmAllowed ? kDisarm : 0)));
    if (alarmAllowed) raise(EVENT_SYSTEM_DISARM);
  };
  switch (command) {
    case kKeyArm:
      base->sensorValue = 1;
      if ((code == kRemoteA || code == kRemoteB) && alarmAllowed) {
        raise(EVENT_SYSTEM_ARM);
        queue(kArm);
      }
      raise(EVENT_BUTTON_1_DOWN);
      return;
    case kKeyDisarm:
      base->sensorValue = 2;
      if (code == kRemoteB) allOffAndDisarm(kLogSirens);
      raise(kButton2Down);
      return;
    case kKeyThree:
      if (code == kRemoteA) {
        base->sensorValue = 2;
        allOffAndDisarm(0);
        raise(kButton2Down);
      } else {
        base->sensorValue = 3;
        raise(kButton3Down);
      }
      return;
    default:
      for (const auto& key : kButtons)
        if (key.command == command) {
          base->sensorValue = key.sensorValue;
          raise(key.event);
        }
      return;
  }
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_SIMPLE_AV_CONTROL, SIMPLE_AV_CONTROL_SET, 2,
     [](const CcContext& c) { HZCC_SimpleAVControl(c.dev, c.rec); }},
};
}  // namespace

CcRowList SimpleAvControlRows() { return RowsOf(kRows); }
