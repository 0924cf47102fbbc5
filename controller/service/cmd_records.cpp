// Report, refresh, record-setting and housekeeping keywords: events, interfaces, module ids,
// parked frames, daemon firmware; state and version re-queries; the gateway's own fields of device
// and channel records; database save, user-data event, trace level, system clock, platform restart.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include "board.h"
#include "console_trace.h"
#include "db/data_manager.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "network_control.h"
#include "processes.h"

namespace {

int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }

// The device of the request and its channel "chid"; null when either is missing.
ChInfoPtr RequestChannel(const JsonRequest& req, DevInfoPtr* device = nullptr) {
  DevInfoPtr d = req.module ? GetDeviceFromDongle(req.module, req.gid) : nullptr;
  if (device) *device = d;
  const int32_t chid = Arg(req, "chid", 0);
  if (!d || chid < 0 || chid > 255) return nullptr;
  return GetChannelFromDevice(d, static_cast<uint8_t>(chid));
}

// The flag setters: the low byte (or all of it) of "val" into one channel field, under the device's
// channel lock (the views and the database writer read the fields under it).
int SetChannelField(JsonRequest& req, void (*store)(ChInfo&, int32_t), const char* trace) {
  DevInfoPtr d;
  ChInfoPtr ch = RequestChannel(req, &d);
  if (!ch) return EVENT_INVALID_UID;
  {
    std::lock_guard<std::recursive_mutex> g(d->channelsLock);
    store(*ch, Arg(req, "val", 0));
  }
  DRAVON_LOG(4, TAG_API, "%s", trace);
  DataManagerSave(0);
  return EVENT_OK;
}

constexpr const char* kSaveData = " !!!!!!!!!!!!!!!   save data\n";

// The record setters that announce event 1040.
int SetRecordField(JsonRequest& req, bool device, void (*store)(DevInfo&, ChInfo&, int32_t)) {
  DevInfoPtr d;
  ChInfoPtr ch = RequestChannel(req, &d);
  if (!ch) return EVENT_INVALID_UID;
  const int32_t chid = Arg(req, "chid", 0), val = Arg(req, "val", -1);
  {
    std::lock_guard<std::recursive_mutex> g(d->channelsLock);
    store(*d, *ch, val);
  }
  DataManagerSave(0);
  DRAVON_LOG(2, TAG_API,
             device ? "set app subversion gid:%d, chid:%d, val:%d\n" : "set func type gid:%d, chid:%d, val:%d\n",
             req.uid, chid, val);
  DongleAddResponseMsg(req.module, EVENT_DEVICE_RECORD_SET, req.gid, 0, 0, nullptr);
  return EVENT_OK;
}

uint8_t Low(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Fourteen digits of a valid local date and time, as seconds since the epoch.
bool ParseLocalDateTime(const char* text, time_t* out) {
  if (strlen(text) != 14) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  struct tm t {};
  if (sscanf(text, "%04d%02d%02d%02d%02d%02d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) !=
      6)
    return false;
  const struct tm given = t;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  if (when == static_cast<time_t>(-1)) return false;
  // A date the conversion had to roll (31 April, 25 o'clock) is refused.
  if (t.tm_year + 1900 != given.tm_year || t.tm_mon + 1 != given.tm_mon || t.tm_mday != given.tm_mday ||
      t.tm_hour != given.tm_hour || t.tm_min != given.tm_min || t.tm_sec != given.tm_sec)
    return false;
  *out = when;
  return true;
}

}  // namespace

int cmdGetEvent(JsonRequest& req) {
  json_t* events = json_array();
  const uint32_t seq = static_cast<uint32_t>(Arg(req, "val", 0));
  if (req.uid == 0) {
    for (int i = 0; i < kDongleCount; ++i) {
      RFDongle* m = GetDongleByIDX(i);
      if (CheckDongleFD(m) >= 0) ConvertEventToJson(events, m, seq);
    }
  } else if (req.module) {
    ConvertEventToJson(events, req.module, seq);
  }
  json_object_set_new(req.reply, "event", events);
  return EVENT_OK;
}

int cmdGetInterface(JsonRequest& req) {
  WriteReportInterface(req.reply, req.gid);
  return EVENT_OK;
}

int cmdGetZWID(JsonRequest& req) {
  WriteReportZWID(req.reply, req.gid);
  return EVENT_OK;
}

int cmdGetSwitch(JsonRequest& req) {
  RefreshAllDevice(req.module, req.gid);
  DRAVON_LOG(4, TAG_API, "get switch status\n");
  return EVENT_OK;
}

int cmdGetZwVersion(JsonRequest& req) {
  RefreshAllDeviceversion(req.module, req.gid);
  DRAVON_LOG(4, TAG_API, "get ZW Version status\n");
  return EVENT_OK;
}

int cmdPacketWait(JsonRequest& req) {
  json_int_t n = 0;
  if (RFDongle* m = req.module) {
    std::lock_guard<std::mutex> g(m->parkedLock);
    if (req.nodeId == 0)
      n = static_cast<json_int_t>(m->parkedList.size());
    else
      for (const auto& p : m->parkedList) n += p->gid == req.gid ? 1 : 0;
  }
  json_object_set_new(req.replyControl, "val", json_integer(n));
  return EVENT_OK;
}

int cmdSetMap(JsonRequest& req) {
  if (!req.module) return EVENT_OK;
  const int res = SetMapText(req.module, req.gid, json_object_get(req.control, "map"));
  if (res == EVENT_OK) DataManagerSave(0);
  return res;
}

int cmdSetMainScene(JsonRequest& req) {
  return SetChannelField(req, [](ChInfo& c, int32_t v) { c.mainScene = Low(v); }, kSaveData);
}
int cmdSetStatusFlag(JsonRequest& req) {
  return SetChannelField(req, [](ChInfo& c, int32_t v) { c.statusFlag = static_cast<uint32_t>(v); },
                         " !!!!!!!!!!!!!!!   save Statusvalue\n");
}
int cmdSetTamperNotify(JsonRequest& req) {
  return SetChannelField(req, [](ChInfo& c, int32_t v) { c.tamperNotify = Low(v); }, kSaveData);
}
int cmdSetLowBattNotify(JsonRequest& req) {
  return SetChannelField(req, [](ChInfo& c, int32_t v) { c.lowBattNotify = Low(v); }, kSaveData);
}
int cmdSetCurtainLogic(JsonRequest& req) {
  return SetChannelField(req, [](ChInfo& c, int32_t v) { c.curtainLogic = Low(v); }, kSaveData);
}

int cmdSetFunctionType(JsonRequest& req) {
  return SetRecordField(req, false, [](DevInfo&, ChInfo& c, int32_t v) { c.functype = Low(v); });
}
int cmdSetLastBeatTimeUtc(JsonRequest& req) {
  return SetRecordField(req, false, [](DevInfo&, ChInfo& c, int32_t v) { c.lastBeatTime = static_cast<uint32_t>(v); });
}
int cmdSetControlType(JsonRequest& req) {
  return SetRecordField(req, false, [](DevInfo&, ChInfo& c, int32_t v) { c.controlType = Low(v); });
}
int cmdSetSubversion(JsonRequest& req) {
  return SetRecordField(req, true, [](DevInfo& d, ChInfo&, int32_t v) { d.versionInfo[4] = Low(v); });
}

int cmdSaveData(JsonRequest&) {
  DRAVON_LOG(4, TAG_API, "%s", kSaveData);
  DataManagerSave(0);
  return EVENT_OK;
}

int cmdGetFw(JsonRequest& req) {
  json_object_set_new(req.reply, "firmware", FirmwareToJson().release());
  return EVENT_OK;
}

int cmdUserDataChange(JsonRequest& req) {
  if (req.module) DongleAddResponseMsg(req.module, EVENT_USER_DATA_CHANGE, 0, 0, 0, nullptr);
  return EVENT_OK;
}

int cmdDebug(JsonRequest& req) {
  dbg_lvl_set(Arg(req, "val", 0));
  printf("\033[1;33m[%02ld/%u] %s:%d - dbg_lvl_get(): %d\033[0m\n", static_cast<long>(getpid()),
         static_cast<unsigned>(syscall(SYS_gettid)), __func__, __LINE__, dbg_lvl_get());
  fflush(stdout);
  return EVENT_OK;
}

int cmdSysDateTime(JsonRequest& req) {
  const char* val = CommonGetJsonString(req.control, "val");
  if (!val) return EVENT_OK;
  DRAVON_LOG(3, TAG_API, "Set datetime %s.\n", val);
  time_t when = 0;
  if (!ParseLocalDateTime(val, &when)) {
    DRAVON_LOG(6, TAG_API, "datetime %s is not a valid local time\n", val);
    return EVENT_OK;
  }
  dravon::board::set_clock(when);
  return EVENT_OK;
}

int cmdRebootPlatform(JsonRequest&) {
  DRAVON_LOG(4, TAG_API, "1. kill platform\n");
  dravon::board::killall("platform");
  DRAVON_LOG(4, TAG_API, "2. kill platform\n");
  return EVENT_OK;
}
