// Device views: the channel and device objects, the virtual devices rendered from real records, and
// the device lists of "getdevice" and "get_all_device". Lists are walked under the module's device
// lock; a device and its channels are rendered under the device's channel lock, which the writers of
// the fields read together hold (identity, versions, protocol information, names). The views only
// read: a value shown differently from the record (a stale heartbeat) is computed here.
#include <cstdio>
#include <cstring>

#include "base/util.h"
#include "controller.h"
#include "dravonlog.h"
#include "json_views.h"
#include "model/records.h"
#include "safe_text.h"
#include "util_ex/onvif.h"
#include "service_state.h"

namespace {

// The value area of a channel: meter readings, a lock's user count or a colour switch's masks and
// component values, little-endian as the stored record has them.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Set(json_t* o, const char* key, json_t* v) { json_object_set_new(o, key, v); }
void Append(json_t* a, JsonPtr v) {
  if (v) json_array_append_new(a, v.release());
}

json_t* DatetimeText(time_t t) {
  char buf[32];
  GetDatetimeString(t, buf, sizeof buf);
  return json_string(buf);
}

std::string HomeIdText(const RFDongle* m) {
  char h[16];
  snprintf(h, sizeof h, "%08X", m->homeid.load());
  return h;
}

bool ShowsCurtainLogic(uint32_t productCode) { return productCode == 0x01010173 || productCode == 0x01010167; }

// Keys whose values a virtual device overrides; `basicValue` is the channel's as shown.
void SetKindKeys(json_t* o, const ChInfo* c, uint8_t basicValue, int k) {
  static const char* const names[] = {nullptr, "SWITCH_ALL", "SUN RISE", "SUN SET", "Scene number", "Timer"};
  static const int functypes[] = {0, 23, 42, 43, 44, 46};
  if (k == kRealDevice) {
    Set(o, "basicvalue", json_integer(basicValue));
    Set(o, "Dim_ON_Value", json_integer(c->dimOnValue));
    Set(o, "name", JsonText(c->name, sizeof c->name - 1));
    Set(o, "functype", json_integer(c->functype));
    Set(o, "ctrltype", json_integer(c->controlType));
    Set(o, "switch_all", json_integer(c->switchAllMode));
    Set(o, "response_time", json_integer(c->responseTime));
    Set(o, "sensorunit", json_integer(c->sensorUnit));
    Set(o, "sensorvalue", json_integer(c->sensorValue));
    return;
  }
  json_int_t basic = 0, dimOn = 255, sensor = 0;
  switch (k) {
    case kSwitchAllDevice:
      basic = svc().views.switch_all_val ? 255 : 0;
      sensor = c->sensorValue;
      break;
    case kSunriseDevice:
      basic = svc().views.gSunriseFiredSlot;
      sensor = svc().views.gSunriseTime;
      break;
    case kSunsetDevice:
      basic = svc().views.gSunsetFiredSlot;
      sensor = svc().views.gSunsetTime;
      break;
    case kSceneStatusDevice:
      basic = sensor = ctl().switches.scene_number;
      dimOn = ctl().switches.getkvrdJ2_flag;
      break;
    default:  // the timer
      dimOn = 0;
      break;
  }
  Set(o, "basicvalue", json_integer(basic));
  Set(o, "Dim_ON_Value", json_integer(dimOn));
  Set(o, "name", json_string(names[k]));
  Set(o, "functype", json_integer(functypes[k]));
  Set(o, "ctrltype", json_integer(functypes[k]));
  Set(o, "switch_all", json_integer(k <= kSunsetDevice ? 255 : 0));
  Set(o, "sensorunit", json_integer(0));
  Set(o, "sensorvalue", json_integer(sensor));
}

// Readings the value area holds, by what the channel is.
void SetValueAreaKeys(json_t* o, const DevInfo* d, const ChInfo* c) {
  const uint8_t* v = c->valueArea;
  if (ShowsCurtainLogic(d->globalProductCode)) Set(o, "curtain_logic", json_integer(c->curtainLogic));
  if (c->sensorType == 2) {
    json_t* m = json_object();
    Set(m, "voltage", json_integer(Le16(v)));
    Set(m, "current", json_integer(Le16(v + 2)));
    Set(m, "pf", json_integer(Le16(v + 4)));
    Set(m, "watt", json_integer(Le16(v + 6)));
    Set(m, "kwh", json_integer(Le32(v + 8)));
    Set(o, "meter", m);
  }
  if (c->sensorType == 4) {
    json_t* u = json_object();
    Set(u, "usernum", json_integer(v[0]));
    Set(o, "usercode", u);
  }
  if (c->functype == 41) {
    json_t* color = json_object();
    Set(color, "comp_mask1", json_integer(Le16(v)));
    Set(color, "comp_mask2", json_integer(Le16(v + 2)));
    json_t* values = json_array();
    for (int id = 0; id < 5; ++id) {
      json_t* comp = json_object();
      Set(comp, "comp_id", json_integer(id));
      Set(comp, "value", json_integer(Le16(v + 4 + 2 * id)));
      json_array_append_new(values, comp);
    }
    Set(color, "comp_value", values);
    Set(o, "switch_color", color);
  }
}

// The device record virtual devices 2 to 5 are rendered from: the module's first (its controller).
DevInfoPtr FirstDevice(RFDongle* m) { return GetDeviceAt(m, 0); }

// The list is taken as it stands; the records stay valid while they are rendered even if a report
// handler removes one meanwhile, and the serial thread never waits for a long view.
void AppendRealDevices(RFDongle* m, json_t* a) {
  const std::string h = HomeIdText(m);
  for (const auto& d : GetDeviceList(m))
    if (GetDeviceIDFromGID(d->gid) != 0) Append(a, ConvertDeviceToJson(d.get(), h.c_str(), kRealDevice));
}

}  // namespace

json_t* JsonText(const char* field, size_t max) { return json_string(ValidUtf8(field, max).c_str()); }

JsonPtr ConvertChannelToJson(DevInfo* d, ChInfo* c, int k) {
  if (!d || !c) return nullptr;
  std::lock_guard<std::recursive_mutex> g(d->channelsLock);
  const time_t now = WallSeconds();
  const uint32_t lastBeat = c->lastBeatTime;
  // A channel of function type 14 shows 0 once its heartbeat is more than 5 s old.
  const bool stale = c->functype == 14 && lastBeat != 0 && static_cast<time_t>(lastBeat) + 5 < now;
  if (stale) c->basicValue = 0;  // kept in the record (the view holds the device's channel lock)
  const uint8_t basicValue = c->basicValue;
  if (c->switchAllMode != 0) svc().views.gSwitchAllGid = d->gid;
  if (c->functype == 41) {  // a colour switch's first mask: components 0 to 4
    c->valueArea[0] = 31;
    c->valueArea[1] = 0;
  }
  JsonPtr o(json_object());
  json_t* obj = o.get();
  Set(obj, "status_flag", json_integer(c->statusFlag));
  Set(obj, "chid", json_integer(c->chid));
  const bool nowBeat = (k >= kSwitchAllDevice && k <= kSunsetDevice) || lastBeat < 1;
  const time_t beat = nowBeat ? now : static_cast<time_t>(lastBeat);
  Set(obj, "lastbeattime", DatetimeText(beat));
  Set(obj, "lastbeattime_utc", json_integer(static_cast<int32_t>(beat)));
  Set(obj, "sensorstate", json_integer(c->sensorState));
  Set(obj, "security", json_integer(c->secure));
  Set(obj, "mainscene", json_integer(c->mainScene));
  Set(obj, "tampernotify", json_integer(c->tamperNotify));
  Set(obj, "lowbattnotify", json_integer(c->lowBattNotify));
  SetKindKeys(obj, c, basicValue, k);
  if (k == kSceneStatusDevice) {
    Set(obj, "mutichannelassociation", json_integer(0));
  } else {
    Set(obj, "mutichannelassociation", json_integer(c->multiChannelAssociation));
    DRAVON_LOG(4, TAG_API, "Mutichan %d  chid:%d\n", c->multiChannelAssociation, c->chid);
  }
  SetValueAreaKeys(obj, d, c);
  return o;
}

JsonPtr ConvertDeviceToJson(DevInfo* d, const char* h, int k) {
  if (!d) {
    DRAVON_LOG(6, TAG_API, "leave %s device is NULL.\n", __func__);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(d->channelsLock);
  JsonPtr o(json_object());
  json_t* obj = o.get();
  char code[16];
  snprintf(code, sizeof code, "%08X", k == kRealDevice ? d->globalProductCode.load() : 0x01010000u + k - 1);
  Set(obj, "uid", json_integer(k == kRealDevice ? d->gid : VirtualDeviceUid[k]));
  Set(obj, "code", json_string(code));
  Set(obj, "home_id", json_string(h ? h : ""));
  Set(obj, "lasttampertime", DatetimeText(static_cast<int32_t>(d->lastTamperTime)));
  Set(obj, "lasttampertime_utc", json_integer(static_cast<int32_t>(d->lastTamperTime)));
  Set(obj, "battery", json_integer(d->battery));
  if (const OnvifConnection* cam = d->camera.get()) {
    Set(obj, "uuid", JsonText(cam->identifier, sizeof cam->identifier));
    // The address as stored, without a user or password part.
    const std::string url = onvif_url_for_log(std::string(cam->url, strnlen(cam->url, sizeof cam->url)).c_str());
    Set(obj, "url", JsonText(url.c_str(), url.size()));
    Set(obj, "port", json_integer(static_cast<int32_t>(cam->port)));
  }
  Set(obj, "map", JsonText(d->map, sizeof d->map - 1));
  Set(obj, "Protocol_Version", json_integer(d->versionInfo[1]));
  Set(obj, "Protocol_Subversion", json_integer(d->versionInfo[2]));
  Set(obj, "Application_Version", json_integer(d->versionInfo[3]));
  Set(obj, "Application_Subversion", json_integer(d->versionInfo[4]));
  Set(obj, "Manufacture ID", json_integer(d->manufacturerId));
  Set(obj, "Product type", json_integer(d->productType));
  Set(obj, "Product ID", json_integer(d->productId));
  json_t* channels = json_array();
  bool first = true;
  for (const auto& c : GetChannelList(d)) {
    JsonPtr co = ConvertChannelToJson(d, c.get(), k);
    Set(co.get(), "type", json_integer(first ? d->deviceType : 0));
    Set(co.get(), "generic", json_integer(c->genericClass));
    Set(co.get(), "specific", json_integer(c->specificClass));
    Append(channels, std::move(co));
    if (k != kRealDevice) break;
    first = false;
  }
  Set(obj, "channel", channels);
  return o;
}

void WriteReportVirtualDevices(RFDongle* m, json_t* a) {
  if (!m || !a || m->id != 1) return;
  const std::string h = HomeIdText(m);
  const uint16_t target = svc().views.gSwitchAllGid;
  if (target != 0)
    if (DevInfoPtr d = GetDeviceFromDongle(m, target))
      Append(a, ConvertDeviceToJson(d.get(), h.c_str(), kSwitchAllDevice));
  DevInfoPtr first = FirstDevice(m);
  if (!first) return;
  if (svc().views.gSunriseTime != 0) Append(a, ConvertDeviceToJson(first.get(), h.c_str(), kSunriseDevice));
  if (svc().views.gSunsetTime != 0) Append(a, ConvertDeviceToJson(first.get(), h.c_str(), kSunsetDevice));
  if (svc().views.gTimerEnable == 1) Append(a, ConvertDeviceToJson(first.get(), h.c_str(), kTimerDevice));
  if (GetTotalDeviceCount(m) >= 2) Append(a, ConvertDeviceToJson(first.get(), h.c_str(), kSceneStatusDevice));
}

void WriteReportDevice(json_t* r, uint16_t u) {
  json_t* a = json_array();
  json_object_set_new(r, "device", a);
  RFDongle* m = GetDongleFromGlobalDeviceID(u);
  if (!m) return;
  if (GetDeviceIDFromGID(u) == 0) {
    AppendRealDevices(m, a);
    WriteReportVirtualDevices(m, a);
    return;
  }
  const std::string h = HomeIdText(m);
  const int count = GetTotalDeviceCount(m);
  if (u == VirtualDeviceUid[kSwitchAllDevice]) {
    const uint16_t target = svc().views.gSwitchAllGid;
    DevInfoPtr d = target != 0 ? GetDeviceFromDongle(m, target) : nullptr;
    if (d) Append(a, ConvertDeviceToJson(d.get(), h.c_str(), kSwitchAllDevice));
  } else if (u == VirtualDeviceUid[kSceneStatusDevice] && count >= 2) {
    DRAVON_LOG(4, TAG_API, "****** 2 scene status count=%d\n", count);
    Append(a, ConvertDeviceToJson(FirstDevice(m).get(), h.c_str(), kSceneStatusDevice));
  } else if (u == VirtualDeviceUid[kSunriseDevice] && svc().views.gSunriseTime != 0) {
    Append(a, ConvertDeviceToJson(FirstDevice(m).get(), h.c_str(), kSunriseDevice));
  } else if (u == VirtualDeviceUid[kSunsetDevice] && svc().views.gSunsetTime != 0) {
    Append(a, ConvertDeviceToJson(FirstDevice(m).get(), h.c_str(), kSunsetDevice));
  } else if (DevInfoPtr d = GetDeviceFromDongle(m, u)) {
    Append(a, ConvertDeviceToJson(d.get(), h.c_str(), kRealDevice));
  }
}

void WriteReportAllDevices(json_t* r) {
  json_t* a = json_array();
  json_object_set_new(r, "device", a);
  for (int i = 0; i < kDongleCount; ++i) {
    RFDongle* m = GetDongleByIDX(i);
    AppendRealDevices(m, a);
    WriteReportVirtualDevices(m, a);
  }
}
