// Module views: the interface objects with the gateway description ("iface", "hw"), the ids of
// the Z-Wave modules, the response events of a module, the firmware and sun-time objects.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/settings.h"
#include "base/util.h"
#include "dbus_service.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "firmware_info.h"
#include "json_views.h"
#include "model/event_codes.h"
#include "model/records.h"
#include "safe_text.h"
#include "service_state.h"

namespace {

void Set(json_t* o, const char* key, json_t* v) { json_object_set_new(o, key, v); }

// The interface's MAC address as twelve upper-case hexadecimal digits; nothing when it has none.
std::optional<std::string> InterfaceMac(const std::string& name) {
  dravon::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  struct ifreq ifr {};
  if (!fd || name.size() >= sizeof ifr.ifr_name) return std::nullopt;
  memcpy(ifr.ifr_name, name.c_str(), name.size());
  if (ioctl(fd.get(), SIOCGIFHWADDR, &ifr) != 0) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data);
  char text[16];
  snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return std::string(text);
}

bool IsOpen(const RFDongle* m) { return CheckDongleFD(m) >= 0; }

json_t* GatewayDescription() {
  json_t* hw = json_object();
  auto mac = InterfaceMac(SdkSettings::get().lanInterface);
  if (!mac) DRAVON_LOG(6, TAG_API, "chainX_if_hwaddr() fail\n");
  Set(hw, "mac", json_string(mac ? mac->c_str() : ""));
  const auto lat = dravon_dbus_get_nvram_text("setastclock_lat");
  const auto lon = dravon_dbus_get_nvram_text("setastclock_lon");
  const auto timer = dravon_dbus_get_nvram_text("enabletimer");
  svc().views.gTimerEnable = static_cast<uint8_t>(timer ? atoi(timer->c_str()) : 0);
  char map[32] = "";
  if (lat && lon) snprintf(map, sizeof map, "%s,%s", lat->c_str(), lon->c_str());
  Set(hw, "map", JsonText(map, sizeof map));
  auto uuid = dravon_dbus_get_nvram_text("UUID");
  if (!uuid || uuid->empty()) uuid = dravon_dbus_get_nvram_text("TUTK_UUID");
  if (uuid && !uuid->empty()) Set(hw, "uuid", JsonText(uuid->c_str(), uuid->size()));
  Set(hw, "branch", json_string("v1"));
  Set(hw, "model", json_string("KVQB"));
  Set(hw, "buildno", json_integer(1557129482));
  Set(hw, "revision", json_integer(2153));
  if (const auto host = dravon_dbus_get_nvram_text("HostName")) Set(hw, "hostname", JsonText(host->c_str(), host->size()));
  return hw;
}

}  // namespace

JsonPtr ConvertZWaveModuleToJson(RFDongle* m) {
  if (!m || m->type != 1) return nullptr;
  JsonPtr o(json_object());
  json_t* z = o.get();
  char text[16];
  snprintf(text, sizeof text, "%08X", m->homeid.load());
  Set(z, "homeid", json_string(text));
  const struct {
    const char* key;
    const std::atomic<uint8_t>& value;
  } bytes[] = {
      {"libver", m->libver}, {"modulever", m->modulever}, {"capability", m->capability}, {"nodeid", m->nodeid},
      {"chiptype", m->chiptype}, {"chipver", m->chipver}, {"sucid", m->sucid}, {"issecondary", m->issecondary},
      {"isonothernetwork", m->isonothernetwork}, {"issuc", m->issuc}, {"isexistsis", m->isexistsis},
      {"isrealprimary", m->isrealprimary}, {"isbridge", m->isbridge}, {"addnodestatus", m->addnodestatus},
      {"removenodestatus", m->removenodestatus}, {"learnnodestatus", m->learnnodestatus},
      {"issomeonedevicewakeup", m->issomeonedevicewakeup}, {"isnetworkchanging", m->isnetworkchanging},
      {"isnosecure", m->isNosecure},
  };
  for (const auto& b : bytes) Set(z, b.key, json_integer(b.value.load()));
  Set(z, "ctrlgid", json_integer(m->ctrlgid));
  std::string map;
  {
    std::lock_guard<std::mutex> g(m->nodeMapLock);
    for (uint8_t b : m->nodeMap) {
      snprintf(text, sizeof text, "%02X,", b);
      map += text;
    }
  }
  map.pop_back();
  Set(z, "nodemap", json_string(map.c_str()));
  Set(z, "appverstr", JsonText(m->appverstr, sizeof m->appverstr));
  return o;
}

JsonPtr ConvertInterfaceToJson(RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_API, "leave %s dongle is NULL.\n", __func__);
    return nullptr;
  }
  JsonPtr o(json_object());
  json_t* i = o.get();
  char text[40];
  Set(i, "protocol", json_integer(m->type.load()));
  Set(i, "uid", json_integer(m->id << 8));
  snprintf(text, sizeof text, "%d.%d.%d", m->chiptype.load(), m->chipver.load(), m->modulever.load());
  Set(i, "version", json_string(text));
  snprintf(text, sizeof text, "%08X", m->panId);
  Set(i, "panid", json_string(text));
  Set(i, "isrfbusy", json_integer(m->rfBusy.load()));
  if (JsonPtr z = ConvertZWaveModuleToJson(m)) Set(i, "zwave", z.release());
  return o;
}

void WriteReportInterface(json_t* r, uint16_t uid) {
  json_t* ifaces = json_array();
  for (int idx = 0; idx < kDongleCount; ++idx) {
    RFDongle* m = GetDongleByIDX(idx);
    if (!IsOpen(m) || (uid != 0 && m->id != GetDongleIDFromGID(uid))) continue;
    if (JsonPtr o = ConvertInterfaceToJson(m)) json_array_append_new(ifaces, o.release());
  }
  Set(r, "iface", ifaces);
  Set(r, "hw", GatewayDescription());
}

void WriteReportZWID(json_t* r, uint16_t uid) {
  json_t* ids = json_array();
  for (int idx = 0; idx < kDongleCount; ++idx) {
    RFDongle* m = GetDongleByIDX(idx);
    if (!IsOpen(m) || m->type != 1 || (uid != 0 && m->id != GetDongleIDFromGID(uid))) continue;
    json_array_append_new(ids, json_integer(m->id));
  }
  Set(r, "iface", ids);
}

void ConvertEventToJson(json_t* a, RFDongle* m, uint32_t seq) {
  if (!a || !m) return;
  std::lock_guard<std::mutex> g(m->eventLock);
  for (auto it = m->events.rbegin(); it != m->events.rend(); ++it) {
    const ResponseEvent& e = **it;
    if (seq != 0 && e.seq <= seq) break;
    char time[32];
    GetDatetimeString(e.time, time, sizeof time);
    json_t* o = json_object();
    Set(o, "uid", json_integer(e.gid));
    Set(o, "chid", json_integer(e.channel));
    Set(o, "code", json_integer(e.eventCode));
    Set(o, "msg", json_string(GetEventCodeMessage(e.eventCode)));
    Set(o, "time", json_string(time));
    Set(o, "seq", json_integer(e.seq));
    Set(o, "data", JsonText(reinterpret_cast<const char*>(e.data), e.dataLength));
    json_array_append_new(a, o);
  }
}

JsonPtr FirmwareToJson() {
  JsonPtr o(json_object());
  Set(o.get(), "version", json_string(GetFirmwareVersion()));
  Set(o.get(), "time", json_string(GetFirmwareDatetime()));
  return o;
}

JsonPtr SunTimeToJson(int selector) {
  JsonPtr o(json_object());
  if (selector == 1) Set(o.get(), "val", json_integer(svc().views.gSunriseTime));
  if (selector == 2) Set(o.get(), "val", json_integer(svc().views.gSunsetTime));
  return o;
}
