// Virtual-device keywords: today's sun times, the trigger offsets of the sun devices and the judge
// that raises their status updates, the scene-device counter and the scene-status number.
#include <chrono>

#include "controller.h"
#include "db/data_manager.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "network_control.h"
#include "service_state.h"

namespace {


int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }

void ReplyDatas(JsonRequest& req, json_int_t v) { json_object_set_new(req.replyControl, "datas", json_integer(v)); }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(dravon::Clock::get().wall().time_since_epoch()).count();
}

// A trigger channel indexes the nine working copies.
bool ValidTrigger(int32_t chid) { return chid >= 0 && chid <= 8; }

int TrigSet(JsonRequest& req, bool sunrise) {
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  if (!ValidTrigger(chid)) return EVENT_OK;
  RFDongle* m = req.module;
  if (!m) return EVENT_INVALID_UID;
  auto& copy = sunrise ? svc().views.sunrise_ch : svc().views.sunset_ch;
  copy[chid] = val;
  int32_t* offsets = sunrise ? m->sunriseOffset : m->sunsetOffset;
  if (chid >= 1) offsets[chid - 1] = val;
  if (sunrise) {
    RefreshSunriseOffsets(m);
    DRAVON_LOG(4, TAG_API, "***** sunrise=%d sunrise_ch[1]=%d pRFDongle->sunriset_ch1 =%d cmdVal=%d chid=%d\n",
               svc().views.gSunriseTime.load(), svc().views.sunrise_ch[1].load(), m->sunriseOffset[0], val, chid);
  } else {
    RefreshSunsetOffsets(m);
    DRAVON_LOG(4, TAG_API, "***** sunset=%d, sunset_ch[1]=%d pRFDongle->sunset_ch1 =%d cmdVal=%d chid=%d\n",
               svc().views.gSunsetTime.load(), svc().views.sunset_ch[1].load(), m->sunsetOffset[0], val, chid);
  }
  DataManagerSave(0);
  return EVENT_OK;
}

int TrigGet(JsonRequest& req, bool sunrise) {
  const int32_t chid = Arg(req, "chid", 0);
  if (!req.module) return EVENT_INVALID_UID;
  if (sunrise)
    RefreshSunriseOffsets(req.module);
  else
    RefreshSunsetOffsets(req.module);
  if (ValidTrigger(chid)) ReplyDatas(req, (sunrise ? svc().views.sunrise_ch : svc().views.sunset_ch)[chid]);
  return EVENT_OK;
}

// Raises 5002 for `gid` for each channel due in 1 to 59 s; returns the last channel raised or 0.
void Judge(RFDongle* m, int64_t sunTime, const std::array<std::atomic<int32_t>, 9>& offsets, uint16_t gid,
           std::atomic<uint16_t>& lastChannel, int64_t now) {
  for (int k = 8; k >= 1; --k) {
    const int64_t ahead = sunTime + offsets[k] - now;
    if (ahead < 1 || ahead > 59) continue;
    lastChannel = static_cast<uint16_t>(k);
    DongleAddResponseMsg(m, EVENT_STATUS_UPDATE, gid, 0, 0, nullptr);
  }
}

}  // namespace

int cmdSunriseTimeSet(JsonRequest& req) {
  svc().views.gSunriseTime = Arg(req, "val", -1);
  return EVENT_OK;
}
int cmdSunsetTimeSet(JsonRequest& req) {
  svc().views.gSunsetTime = Arg(req, "val", -1);
  return EVENT_OK;
}
int cmdSunriseTimeGet(JsonRequest& req) {
  ReplyDatas(req, svc().views.gSunriseTime);
  return EVENT_OK;
}
int cmdSunsetTimeGet(JsonRequest& req) {
  ReplyDatas(req, svc().views.gSunsetTime);
  return EVENT_OK;
}
int cmdSunriseTrigTimeSet(JsonRequest& req) { return TrigSet(req, true); }
int cmdSunsetTrigTimeSet(JsonRequest& req) { return TrigSet(req, false); }
int cmdSunriseTrigTimeGet(JsonRequest& req) { return TrigGet(req, true); }
int cmdSunsetTrigTimeGet(JsonRequest& req) { return TrigGet(req, false); }

int cmdSunTrigTimeJudge(JsonRequest& req) {
  RFDongle* m = req.module;
  if (!m) return EVENT_INVALID_UID;
  if (!svc().views.judgeLoaded.exchange(1)) {
    RefreshSunriseOffsets(m);
    RefreshSunsetOffsets(m);
  }
  const int64_t now = Now();
  auto& v = svc().views;
  Judge(m, v.gSunsetTime, svc().views.sunset_ch, VirtualDeviceUid[kSunsetDevice], v.gSunsetFiredSlot, now);
  Judge(m, v.gSunriseTime, svc().views.sunrise_ch, VirtualDeviceUid[kSunriseDevice], v.gSunriseFiredSlot, now);
  DRAVON_LOG(4, TAG_API, "sunset=%d sunset_ch[1]=%d  sunset_ch[8]=%d (sunset_ch[1]+sunset) - time(&t)=%d\n",
             v.gSunsetTime.load(), svc().views.sunset_ch[1].load(), svc().views.sunset_ch[8].load(),
             static_cast<int>(v.gSunsetTime + svc().views.sunset_ch[1] - now));
  DRAVON_LOG(4, TAG_API, " sunrise=%d sunrise_ch[1]=%d  sunrise_ch[8]=%d (sunrise_ch[1]+sunrise) - time(&t)=%d\n",
             v.gSunriseTime.load(), svc().views.sunrise_ch[1].load(), svc().views.sunrise_ch[8].load(),
             static_cast<int>(v.gSunriseTime + svc().views.sunrise_ch[1] - now));
  return EVENT_OK;
}

int cmdSetSDevNum(JsonRequest& req) {
  svc().control.gSceneDeviceCounter = static_cast<uint32_t>(Arg(req, "chid", 0)) * 120u;
  return EVENT_OK;
}

int cmdSetSStaNum(JsonRequest& req) {
  if (!req.module) return EVENT_INVALID_UID;
  const int32_t n = Arg(req, "chid", 0) * 10 + Arg(req, "val", -1);
  ctl().switches.scene_number = n;
  DRAVON_LOG(4, TAG_API, "scene_number=%d\n", n);
  DongleAddResponseMsg(req.module, EVENT_STATUS_UPDATE, VirtualDeviceUid[kSceneStatusDevice], 0, 0, nullptr);
  return EVENT_OK;
}
