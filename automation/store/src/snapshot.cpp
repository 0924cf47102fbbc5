// The device snapshot parser: the controller daemon's device list turned into GetDev records, and
// the colour values of the last colour-switch channel in two process-wide tables.
#include <cstring>

#include "app/config_json.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "json_fields.h"
#include "store_log.h"

namespace app {

std::array<std::atomic<uint8_t>, 5> comp_value_uid{};
std::array<std::atomic<uint8_t>, 5> comp_value_color_val{};

namespace {

// Snapshot texts longer than their field are cut, at a character boundary.
constexpr size_t kSnapshotTextMax = 127;

void cutText(std::string& text) {
  if (text.size() <= kSnapshotTextMax) return;
  size_t end = kSnapshotTextMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

bool readText(const json_t* object, const char* key, std::string& dst) {
  const char* value = jsonString(object, key);
  if (!value) return false;
  dst = value;
  cutText(dst);
  return true;
}

Owned<GetDev_channel_meter> setGetDevice_device_channel_meter(const json_t* object) {
  Owned<GetDev_channel_meter> meter = callocGetDev_channel_meter();
  if (!meter) return nullptr;
  jsonInt(object, "watt", meter->watt);
  jsonInt(object, "current", meter->current);
  jsonInt(object, "kwh", meter->kwh);
  jsonInt(object, "pf", meter->pf);
  jsonInt(object, "voltage", meter->voltage);
  return meter;
}

Owned<GetDev_channel_switch_color> setGetDevice_device_channel_switch_color(const json_t* object) {
  Owned<GetDev_channel_switch_color> color = callocGetDev_channel_switch_color();
  if (!color) return nullptr;
  jsonInt(object, "comp_mask1", color->comp_mask1);
  jsonInt(object, "comp_mask2", color->comp_mask2);
  const json_t* values = json_object_get(object, "comp_value");
  for (size_t i = 0; i < comp_value_uid.size(); ++i) {
    const json_t* member = json_array_get(values, i);
    int64_t id = 0, value = 0;
    jsonInt(member, "comp_id", id);
    jsonInt(member, "value", value);
    comp_value_uid[i] = static_cast<uint8_t>(id);
    comp_value_color_val[i] = static_cast<uint8_t>(value);
  }
  return color;
}

void setGetDevice_device_channel(const json_t* array, GetDev_dev& device) {
  static const std::pair<const char*, int64_t GetDev_channel::*> numbers[] = {
      {"mainscene", &GetDev_channel::mainscene},       {"tampernotify", &GetDev_channel::tampernotify},
      {"lowbattnotify", &GetDev_channel::lowbattnotify}, {"basicvalue", &GetDev_channel::basicvalue},
      {"Dim_ON_Value", &GetDev_channel::Dim_ON_Value}, {"chid", &GetDev_channel::chid},
      {"ctrltype", &GetDev_channel::ctrltype},         {"functype", &GetDev_channel::functype},
      {"security", &GetDev_channel::security},         {"sensorstate", &GetDev_channel::sensorstate},
      {"sensorunit", &GetDev_channel::sensorunit},     {"sensorvalue", &GetDev_channel::sensorvalue}};
  walkObjects(array, "channel %d is not an object\n", [&](const json_t* member) {
    Owned<GetDev_channel> ch = callocGetDev_channel();
    if (!ch) return -1;
    if (!readText(member, "lastbeattime", ch->lastbeattime)) APP_LOG(6, "lastbeattime is not a string\n");
    if (const char* name = jsonString(member, "name")) copyNameBeforeParen(ch->name, name);
    for (const auto& n : numbers) jsonInt(member, n.first, (*ch).*n.second);
    const json_t* meter = json_object_get(member, "meter");
    if (json_is_object(meter)) ch->meter = setGetDevice_device_channel_meter(meter);
    const json_t* color = json_object_get(member, "switch_color");
    if (json_is_object(color)) ch->switch_color = setGetDevice_device_channel_switch_color(color);
    listAppend(std::move(ch), device.channel);
    return 0;
  });
}

void setGetDevice_device(const json_t* array, GetDev& snapshot) {
  walkObjects(array, "device %d is not an object\n", [&](const json_t* member) {
    Owned<GetDev_dev> dev = callocGetDev_dev();
    if (!dev) return -1;
    if (!readText(member, "lasttampertime", dev->lasttampertime)) APP_LOG(6, "lasttampertime is not a string\n");
    if (!readText(member, "code", dev->code)) APP_LOG(6, "code is not a string\n");
    jsonInt(member, "uid", dev->uid);
    jsonInt(member, "battery", dev->battery);
    const json_t* channels = json_object_get(member, "channel");
    if (json_is_array(channels))
      setGetDevice_device_channel(channels, *dev);
    else
      APP_LOG(6, "channel does not exist\n");
    listAppend(std::move(dev), snapshot.device);
    return 0;
  });
}

}  // namespace

void copyNameBeforeParen(std::string& dst, const char* src) {
  const char* paren = std::strchr(src, '(');
  size_t end = paren ? static_cast<size_t>(paren - src) : std::strlen(src);
  while (paren && end > 0 && (src[end - 1] == ' ' || src[end - 1] == '\t')) --end;
  dst.assign(src, end > 0 ? end : std::strlen(src));
  cutText(dst);
}

Owned<GetDev> setGetDevice(const char* jsonStr) {
  if (!jsonStr) {
    APP_LOG(6, "jsonStr is NULL\n");
    return nullptr;
  }
  JsonPtr root = parseObject(jsonStr, std::strlen(jsonStr));
  if (!root) return nullptr;
  Owned<GetDev> snapshot = callocGetDev();
  if (!snapshot) return nullptr;
  const json_t* devices = json_object_get(root.get(), "device");
  if (!json_is_array(devices)) {
    APP_LOG(6, "device does not exist\n");
    return snapshot;
  }
  setGetDevice_device(devices, *snapshot);
  return snapshot;
}

GetDev_dev* lookupGetDevDevice(const GetDev* snapshot, int64_t uid) { return searchDeviceFromGetDev(snapshot, uid); }

GetDev_channel* lookupGetDevChannel(const GetDev_dev* device, int64_t chid) {
  return searchChannelFromGetDev(device, chid);
}

}  // namespace app
