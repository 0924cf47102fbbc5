// The change of a channel's value: response time against the actuating JSON command, the "on"
// value a dimmer returns to, and the status event (timed 5102 for the products whose JSON commands
// are timed, else 5002). Serial thread, except MarkDeviceExecuteStart (the JSON command's thread).
// Every handler's writes go through a ValueUpdate: under the device's channel lock, events after it.
#include "cc/status_change.h"

#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

using namespace switch_products;

namespace {

constexpr uint16_t kTimedGids = 512;
constexpr int64_t kResponseWindowMs = 5000;

uint32_t MonoMillis() { return static_cast<uint32_t>(MonoMicros() / 1000); }

}  // namespace

ValueUpdate::ValueUpdate(DevInfo* dev) : dev_(dev), lock_(dev->channelsLock) {}

ValueUpdate::~ValueUpdate() {
  lock_.unlock();
  for (auto& call : after_) call();
}

void ValueUpdate::Raise(uint32_t code, uint8_t channel) {
  const uint16_t gid = dev_->gid;
  after_.emplace_back([gid, code, channel] { RaiseChannelEvent(gid, code, channel); });
}

void ValueUpdate::After(std::function<void()> call) { after_.push_back(std::move(call)); }

void RaiseChannelEvent(uint16_t gid, uint32_t code, uint8_t channel) {
  DongleAddResponseMsg(GetDongleByID(GetDongleIDFromGID(gid)), code, gid, channel, 0, nullptr);
}

void SetChannelValue(ValueUpdate& u, uint8_t chid, uint8_t value) {
  NotifyStatusChange(u, GetChannelFromDevice(u.dev(), chid).get(), value);
}
void SetBaseValue(ValueUpdate& u, uint8_t value) { NotifyStatusChange(u, GetBaseChannel(u.dev()).get(), value); }

void SetCurtainValue(ValueUpdate& u, ChInfo* ch, uint8_t v) {
  ch->sensorUnit = 3;
  NotifyStatusChange(u, ch, static_cast<uint8_t>(99 - v));
  DRAVON_LOG(3, TAG_CORE, "HZCC_BasicReport gid:%d,  val:%d\n", ch->gid, v);
}

void MarkDeviceExecuteStart(uint16_t gid) {
  if (gid >= kTimedGids) return;
  ctl().switches.last_exe_tStart[gid] = MonoMillis();
  ctl().switches.exe_duration_flag[gid] = 1;
}

void NotifyStatusChange(ValueUpdate& u, ChInfo* ch, uint8_t value) {
  if (!ch) return;
  ch->basicValue = value;
  const uint16_t gid = ch->gid;
  if (gid < kTimedGids) {
    // Modulo 2^32 milliseconds: a send less than 24 days ago gives its true distance.
    const int64_t elapsed = static_cast<int32_t>(MonoMillis() - ctl().switches.last_exe_tStart[gid].load());
    DRAVON_LOG(4, TAG_CORE, " ******* gid =%d, diffTime= %d basic value=%d\n", gid, static_cast<int>(elapsed), value);
    if (elapsed < kResponseWindowMs && ctl().switches.exe_duration_flag[gid] == 1) {
      ctl().switches.exe_duration_flag[gid] = 0;
      ch->responseTime = static_cast<uint16_t>(elapsed);
      DRAVON_LOG(4, TAG_CORE, " ******* gid =%d, time_d= %d\n", gid, static_cast<int>(elapsed));
    }
  }
  if (ch->functype != 25 && ch->functype != 26 && value != 0) ch->dimOnValue = value;
  const uint32_t code = u.dev()->globalProductCode;
  const bool timed = ((IsDimmer(code) || IsTwoRelay(code)) && ch->functype != 28) ||
                     In(code, {0x01010104, 0x01010115, 0x0101014D});
  u.Raise(timed ? EVENT_STATUS_UPDATE_TIMED : EVENT_STATUS_UPDATE, ch->chid);
}
