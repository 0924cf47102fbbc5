// The tick's housekeeping step, every tenth tick: the one-time refresh after start and the daily
// "savedata"; and in it about once a minute (or at once after a location change) the minute step:
// daylight saving, the sun times, the controller's sun-trigger check, the watchdog feed, the end
// of the start-up phase, the 02:00 platform check and the idle "abort". Plus the device snapshot
// refresh. Runs on the timer thread; the D-Bus calls it makes block the tick up to their time-outs.
#include <jansson.h>

#include <chrono>

#include "app/config_json.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "engine/astronomical_clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/scene_tick.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr int64_t kModule = 256;     // the first Z-Wave module as a whole
constexpr uint16_t kKickFlag = 77;  // the watchdog feeds on any non-zero flag
constexpr int64_t kSunriseUid = 509;
constexpr int64_t kSunsetUid = 508;
constexpr int64_t kNoChannel = -1;

int64_t nowSeconds() {
  auto since = dravon::Clock::get().wall().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

bool clockIsSet() { return nowSeconds() >= kValidClock; }

// An integer member of the daylight-saving window; 0 when absent or not an integer.
int windowField(const json_t* root, const char* key) {
  const json_t* v = json_object_get(root, key);
  return json_is_integer(v) ? static_cast<int>(json_integer_value(v)) : 0;
}

void readSavingTime() {
  const std::string text = nvramText("setsavingtime");
  JsonPtr root(json_loads(text.c_str(), 0, nullptr));
  const json_t* window = json_is_object(root.get()) ? root.get() : nullptr;
  save_start_month = windowField(window, "startmonth");
  save_start_day = windowField(window, "startday");
  save_start_hour = windowField(window, "starthour");
  save_end_month = windowField(window, "endmonth");
  save_end_day = windowField(window, "endday");
  save_end_hour = windowField(window, "endhour");
  APP_LOG(4, "nvram read setsavingtime= %s, smonth =%d,sday =%d,shour =%d,emonth =%d,eday =%d,ehour =%d\n",
          text.c_str(), save_start_month.load(), save_start_day.load(), save_start_hour.load(),
          save_end_month.load(), save_end_day.load(), save_end_hour.load());
}

}  // namespace

void updateAllDev() {
  std::optional<std::string> reply = sendDravonSdkCmd("getdevice", kModule);
  std::lock_guard<std::mutex> lock(allDevs_mutex);
  allDev.reset();
  allDev = setGetDevice(reply ? reply->c_str() : nullptr);
}

void SceneTick::scene_int() {
  const int hour = getCurTime().tm_hour;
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
  if (++watchDogCount_ >= 61 || astclockflag == 1) minuteStep(hour);

  // "savedata" once in each 01:00 hour and once in each 13:00 hour, alternately.
  if (watchDogCount_ == 50) {
    if (hour == 1 && savedataFlag1_ == 1) {
      sendDravonSdkCmd("savedata", kModule);
      savedataFlag1_ = 0;
      savedataFlag13_ = 1;
    }
    if (hour == 13 && savedataFlag13_ == 1) {
      sendDravonSdkCmd("savedata", kModule);
      savedataFlag13_ = 0;
      savedataFlag1_ = 1;
    }
  }
}

void SceneTick::minuteStep(int hour) {
  astclockflag = 0;
  watchDogCount_ = 1;
  if (setDSTflag == 1) {
    setDSTflag = 0;
    enableDTS = nvramText("setDST") == "1" ? 1 : 0;
  }
  if (enableDTS != lastEnableDTS_) {
    dstReloadPending_ = 1;
    dstReloadAt_ = resettime1440_ + 1;
  }
  lastEnableDTS_ = enableDTS;
  sunTimes();
  sendZwaveCmd("sunrise_set_trig_time_judge", kSunriseUid, kNoChannel, 0);
  if (sendDravonSdkCmd("getZWID", 0)) dbus_signal_json_kick_dog(kKickFlag);
  ++resettime1440_;
  ++abortCount;
  if (resettime1440_ == 4 || appstart_time_flag == 0) gateway_app_star2 = 1;
  APP_LOG(4, "resettime1440= %d  hour = %d gateway_app_star2 =%d\n", resettime1440_, hour, gateway_app_star2.load());
  if (resettime1440_ == dstReloadAt_ && dstReloadPending_ == 1) readSavingTime();
  if (resettime1440_ >= 30 && hour == 2) {
    resettime1440_ = 0;
    std::optional<std::string> mode = app_dbus_get_nvram("WifiMode");
    APP_LOG(4, "nvram read wifi mode= %s\n", mode ? mode->c_str() : "");
    // No answer at all: the controller daemon kills the platform process, the watchdog restarts it.
    if (!mode) sendDravonSdkCmd("rebootplatform", kModule);
  }
  if (resettime1440_ >= 30) resettime1440_ = 0;
  if (abortCount >= 5) {
    abortCount = 0;
    sendDravonSdkCmd("abort", kModule);
    APP_LOG(4, "abort count =%d\n", abortCount.load());
  }
}

// Today's sunrise and sunset, each sent when it changed; both cleared once when sun times go off.
void SceneTick::sunTimes() {
  if (enast == 1) {
    const int64_t now = nowSeconds();
    const double longitude = lon, latitude = lat;
    const int32_t rise = astronomical_clock(now, 1, longitude, latitude);
    if (rise != sunrise) {
      sunrise = rise;
      sendZwaveCmd("sunrise_time_set", kSunriseUid, kNoChannel, rise);
    }
    const int32_t set = astronomical_clock(now, 0, longitude, latitude);
    if (set != sunset) {
      sunset = set;
      sendZwaveCmd("sunset_time_set", kSunsetUid, kNoChannel, set);
    }
    APP_LOG(4, "sunrise timestamp =%d, sunset timestamp=%d\ntimestamp now=%d, lon=%f, lat=%f  enast=%d\n", rise, set,
            static_cast<int>(now), longitude, latitude, enast.load());
    flagofast_ = 1;
  } else if (flagofast_ == 1) {
    sendZwaveCmd("sunrise_time_set", kSunriseUid, kNoChannel, 0);
    sendZwaveCmd("sunset_time_set", kSunsetUid, kNoChannel, 0);
    flagofast_ = 0;
  }
}

}  // namespace app
