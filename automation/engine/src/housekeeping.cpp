// The tick's housekeeping step, every tenth tick, and in it about once a minute the minute step
// (start-up end, watchdog feed); plus the device snapshot refresh. Runs on the timer thread; the
// D-Bus calls it makes block the tick up to their time-outs.
#include <chrono>

#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/pending.h"
#include "engine/scene_tick.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr int64_t kModule = 256;     // the first Z-Wave module as a whole
constexpr uint16_t kKickFlag = 77;  // the watchdog feeds on any non-zero flag

bool clockIsSet() {
  auto since = dravon::Clock::get().wall().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() >= kValidClock;
}

}  // namespace

void updateAllDev() {
  std::optional<std::string> reply = sendDravonSdkCmd("getdevice", kModule);
  std::lock_guard<std::mutex> lock(allDevs_mutex);
  allDev.reset();
  allDev = setGetDevice(reply ? reply->c_str() : nullptr);
}

void SceneTick::scene_int() {
  // The one-time refresh, about 20 and 30 s after start.
  if (watchDogCount_ == 20 && gateway_app_star == 1 && appstart_time_flag == 1) sendDravonSdkCmd("getassociation", kModule);
  if (watchDogCount_ >= 31 && gateway_app_star == 1) {
    gateway_app_star = 0;
    bool valid = clockIsSet();
    if (valid && appstart_time_flag == 1) {
      sendDravonSdkCmd("getswitch", kModule);
      updateAllDev();
      APP_LOG(4, "Watch dog count %d, \n", watchDogCount_);
    } else if (!valid) {
      updateAllDev();
    }
  }
  if (watchDogCount_ == 60)
    APP_LOG(4, "Watch dog count %d, abort count =%d appstart_time_flag=%d\n", watchDogCount_, abortCount.load(),
            appstart_time_flag.load());
  if (++watchDogCount_ >= 61 || astclockflag == 1) minuteStep();
}

void SceneTick::minuteStep() {
  astclockflag = 0;
  watchDogCount_ = 1;
  if (sendDravonSdkCmd("getZWID", 0)) dbus_signal_json_kick_dog(kKickFlag);
  ++resettime1440_;
  ++abortCount;
  if (resettime1440_ == 4 || appstart_time_flag == 0) gateway_app_star2 = 1;
  APP_LOG(4, "resettime1440= %d  hour = %d gateway_app_star2 =%d\n", resettime1440_, getCurTime().tm_hour,
          gateway_app_star2.load());
  housekeepingMinuteRest();
  if (resettime1440_ >= 30) resettime1440_ = 0;
}

}  // namespace app
