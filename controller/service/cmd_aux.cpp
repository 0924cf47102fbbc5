// Auxiliary-controller keywords: LEDs, watchdog, sound and function switch are set on the system
// module's co-processor; buttons, version, battery and clock are answered from what its replies
// stored, asking first where a reply is needed. The 200 ms waits hold the listener thread and run on
// the injectable clock. Every keyword answers 100 with "val" (or "time") in the reply.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "controller.h"
#include "dravon/clock.h"
#include "json_args.h"
#include "json_commands.h"
#include "link/aux_controller.h"
#include "link/requests.h"
#include "model/records.h"

namespace {

constexpr auto kReplyWait = std::chrono::milliseconds(200);

int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }

int Answer(JsonRequest& req, long long value) {
  json_object_set_new(req.replyControl, "val", json_integer(value));
  return EVENT_OK;
}

// "val" when it is below `limit` as an unsigned number (so -1 and every negative value are out).
bool InRange(const JsonRequest& req, uint32_t limit, uint8_t* out) {
  const uint32_t v = static_cast<uint32_t>(Arg(req, "val", -1));
  if (v >= limit) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// Stores and sends an LED value below 128; answers the stored value.
int Led(JsonRequest& req, std::atomic<uint8_t>& stored, int index, uint8_t ledId) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  uint8_t v;
  if (InRange(req, 128, &v)) {
    stored = v;
    ctl().m0.lastLedSent[index] = v;
    SendSystemLedCommonCmd(sys, ledId, v);
  }
  return Answer(req, stored.load());
}

// Sends a query, waits for the co-processor's reply and answers what is stored by then.
template <class Send>
int Query(JsonRequest& req, Send send, const std::atomic<uint8_t>& stored) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  send(sys);
  dravon::Clock::get().sleep_for(kReplyWait);
  return Answer(req, stored.load());
}

}  // namespace

int cmdSysLedLogo(JsonRequest& req) { return Led(req, ctl().m0.gSystemLedLogo, 0, M0_LED_LOGO); }
int cmdSysLedAround(JsonRequest& req) { return Led(req, ctl().m0.gSystemLedAround, 1, M0_LED_AROUND); }
int cmdSysLedMisc(JsonRequest& req) { return Led(req, ctl().m0.gSystemLedMisc, 2, M0_LED_MISC); }

int cmdSysWatchdog(JsonRequest& req) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  uint8_t v;
  if (InRange(req, 128, &v)) {
    // The co-processor does not take a time-out of 1.
    if (v == 1) v = 2;
    ctl().m0.gLastWatchDogTimeout = v;
    SendSystemWatchDog(sys, v);
  }
  return Answer(req, ctl().m0.gLastWatchDogTimeout.load());
}

int cmdSysSound(JsonRequest& req) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  uint8_t v;
  if (InRange(req, 7, &v)) {
    ctl().m0.gSoundStyle = v;
    SendSystemSound(sys, v);
  }
  return Answer(req, ctl().m0.gSoundStyle.load());
}

int cmdSysFuncSwitch(JsonRequest& req) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  uint8_t v;
  if (InRange(req, 128, &v)) {
    ctl().m0.gM0FuncSwitch = v;
    SendSystemFunctionSwitch(sys, v);
  }
  return Answer(req, ctl().m0.gM0FuncSwitch.load());
}

int cmdSysBtnState(JsonRequest& req) { return Answer(req, ctl().m0.gSystemButtonStatus.load()); }
int cmdSysBtn1(JsonRequest& req) { return Answer(req, ctl().m0.gSystemButton1.load()); }
int cmdSysBtn2(JsonRequest& req) { return Answer(req, ctl().m0.gSystemButton2.load()); }
int cmdSysBtn3(JsonRequest& req) { return Answer(req, ctl().m0.gSystemButton3.load()); }

int cmdSysBtnChk(JsonRequest& req) {
  const uint8_t button = static_cast<uint8_t>(Arg(req, "val", -1) & 0xFF);
  return Query(req, [button](RFDongle* sys) { SendSystemGetBtnState(sys, button); }, ctl().m0.gLastBtnState);
}

int cmdSysM0Ver(JsonRequest& req) { return Answer(req, ctl().m0.gM0MainVersion * 256 + ctl().m0.gM0Version); }

int cmdSysBatState(JsonRequest& req) {
  return Query(req, [](RFDongle* sys) { SendGetBatteryState(sys); }, ctl().m0.gBatteryState);
}

int cmdSysBatVal(JsonRequest& req) {
  return Query(req, [](RFDongle* sys) { SendGetBatteryAdc(sys); }, ctl().m0.gBatteryAdc);
}

int cmdSysRtcTime(JsonRequest& req) {
  RFDongle* sys = gpSystemDongle;
  if (!sys) return EVENT_UNKNOWN_COMMAND;
  if (const char* text = CommonGetJsonString(req.control, "time")) {
    // Fields the text does not give stay 0; the frame goes out all the same.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    sscanf(text, "%04d-%02d-%02d %02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second);
    if (year >= 2001) year -= 2000;
    struct tm t {};
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    SendSetRTC(sys, &t);
    return EVENT_OK;
  }
  SendGetRTC(sys);
  dravon::Clock::get().sleep_for(kReplyWait);
  struct tm t;
  {
    std::lock_guard<std::mutex> g(ctl().m0.gTM_RtcLock);
    t = ctl().m0.gTM_Rtc;
  }
  char out[64];
  snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  json_object_set_new(req.replyControl, "time", json_string(out));
  return EVENT_OK;
}
