// Channels and virtual channels of a device, command-class versions, configuration values and
// door-lock user codes of a channel. Messages go to the "DEVICE" tag.
#include "model/device_model.h"

#include <algorithm>
#include <cstring>

#include "cc/sensor.h"
#include "dravonlog.h"

namespace {

constexpr const char* kTag = "DEVICE";
constexpr size_t kClassListSize = sizeof(ChInfo::cmdClassList);

void CopyName(ChInfo* ch, const char* name) {
  std::strncpy(ch->name, name, sizeof ch->name - 1);
  ch->name[sizeof ch->name - 1] = '\0';
}

}  // namespace

ChInfoPtr CreateChannelToDevice(DevInfo* device, uint8_t chid) {
  if (!device) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(device->channelsLock);
  ChInfoPtr found;
  for (const auto& ch : device->channels) {
    if (ch->chid == 0) ch->lowBattNotify = 1;
    if (ch->chid == chid && !found) found = ch;
  }
  if (found) return found;
  auto ch = std::make_shared<ChInfo>();
  ch->gid = device->gid;
  ch->chid = chid;
  device->channels.push_back(ch);
  return ch;
}

ChInfoPtr CommonAddVirtualChannel(DevInfo* device, uint8_t chid, GWFuncType funcType) {
  if (!device) return nullptr;
  // The channel is listed before it is named; the JSON views read names under this lock.
  std::lock_guard<std::recursive_mutex> lock(device->channelsLock);
  ChInfoPtr ch = CreateChannelToDevice(device, chid);
  if (!ch) return nullptr;
  ch->isVirtual = 1;
  ch->functype = funcType;
  ch->sensorType = GetSensorTypeByGWFuncType(funcType);
  CopyName(ch.get(), GetGWFuncTypeName(funcType));
  return ch;
}

void CreateVirtualChannel(DevInfo* device) {
  if (!device) {
    DRAVON_LOG(6, kTag, "leave %s device is NULL.\n", __func__);
    return;
  }
  ChInfoPtr base = GetChannelFromDevice(device, 0);
  if (IsZWaveSupportCommandClass(base.get(), COMMAND_CLASS_SENSOR_MULTILEVEL) &&
      GetCCVersion(base.get(), COMMAND_CLASS_SENSOR_MULTILEVEL) > 4)
    SendZWaveGetSensorMultilevelSupport(1, device->gid);
  if (IsZWaveSupportCommandClass(base.get(), COMMAND_CLASS_SENSOR_BINARY) &&
      GetCCVersion(base.get(), COMMAND_CLASS_SENSOR_BINARY) > 1)
    SendZWaveGetSensorBinarySupport(1, device->gid);
}

ChInfoPtr GetChannelFromDongle(RFDongle* module, uint16_t gid, uint8_t chid) {
  if (!module) module = GetDongleFromGlobalDeviceID(gid);
  if (!module) {
    DRAVON_LOG(6, kTag, "%s dongle is NULL. gid:%d\n", __func__, gid);
    return nullptr;
  }
  return GetChannelFromDevice(GetDeviceFromDongle(module, gid), chid);
}

ChInfoPtr GetChannelByFuncType(DevInfo* device, GWFuncType funcType) {
  const auto channels = GetChannelList(device);
  for (const auto& ch : channels)
    if (ch->chid != 0 && ch->functype == funcType) return ch;
  return channels.empty() ? nullptr : channels.front();
}

uint8_t GetDeviceMaxGroups(DevInfo* device) {
  if (!device) return 0;
  std::lock_guard<std::recursive_mutex> lock(device->channelsLock);
  const ChInfoPtr base = GetBaseChannel(device);
  return base ? base->maxGroups : 0;
}

void SetCCVersion(ChInfo* ch, uint8_t cc, uint8_t version) {
  if (!ch) return;
  for (size_t i = 0; i < kClassListSize && ch->cmdClassList[i]; ++i)
    if (ch->cmdClassList[i] == cc) ch->ccVersion[i] = version;
}

uint8_t GetCCVersion(const ChInfo* ch, uint8_t cc) {
  if (!ch) return 0;
  for (size_t i = 0; i < kClassListSize && ch->cmdClassList[i]; ++i)
    if (ch->cmdClassList[i] == cc) return ch->ccVersion[i];
  return 0;
}

uint8_t GetCCVersionFromGid(uint16_t gid, uint8_t cc) {
  RFDongle* module = GetDongleFromGlobalDeviceID(gid);
  if (!module) return 0;
  return GetCCVersion(GetChannelFromDevice(GetDeviceFromDongle(module, gid), 0).get(), cc);
}

std::optional<ConfigurationInfo> GetConfigurationInfo(const ChInfo* ch, uint32_t parameter) {
  if (!ch) return std::nullopt;
  std::lock_guard<std::mutex> lock(ch->lists.configLock);
  for (const auto& c : ch->lists.configs)
    if (c.parameterId == parameter) return c;
  return std::nullopt;
}

void SetConfigurationValue(ChInfo* ch, uint32_t parameter, int32_t value, uint32_t size) {
  if (!ch) return;
  std::lock_guard<std::mutex> lock(ch->lists.configLock);
  auto& configs = ch->lists.configs;
  auto it = std::find_if(configs.begin(), configs.end(),
                         [parameter](const ConfigurationInfo& c) { return c.parameterId == parameter; });
  if (it == configs.end()) it = configs.insert(configs.end(), ConfigurationInfo{parameter, 0, 0});
  it->value = value;
  it->size = size;
}

int32_t GetConfigurationValue(const ChInfo* ch, uint32_t parameter) {
  const auto info = GetConfigurationInfo(ch, parameter);
  return info ? info->value : -1;
}

std::vector<ConfigurationInfo> GetConfigurationList(const ChInfo* ch) {
  if (!ch) return {};
  std::lock_guard<std::mutex> lock(ch->lists.configLock);
  return {ch->lists.configs.begin(), ch->lists.configs.end()};
}

std::optional<UsercodeInfo> GetUsercodeInfo(const ChInfo* ch, uint8_t userId) {
  if (!ch) return std::nullopt;
  std::lock_guard<std::mutex> lock(ch->lists.usercodesLock);
  for (const auto& u : ch->lists.usercodes)
    if (u.userID == userId) return u;
  return std::nullopt;
}

int SetUsercodeValue(ChInfo* ch, uint8_t userId, uint8_t status, const uint8_t* code, size_t length) {
  if (!ch) return 0;
  if (ch->sensorType != SENSOR_TYPE_USERCODE) {
    DRAVON_LOG(6, kTag, "%s sensorType is wrong %d.\n", __func__, ch->sensorType);
    return 0;
  }
  const uint8_t users = ch->valueArea[0];
  if (userId == 0 || userId > users) {
    DRAVON_LOG(6, kTag, "%s id is wrong %d/%d.\n", __func__, userId, users);
    return 0;
  }
  std::lock_guard<std::mutex> lock(ch->lists.usercodesLock);
  auto& codes = ch->lists.usercodes;
  auto it = std::find_if(codes.begin(), codes.end(), [userId](const UsercodeInfo& u) { return u.userID == userId; });
  const bool isNew = it == codes.end();
  if (isNew) {
    it = codes.insert(codes.end(), UsercodeInfo{});
    it->userID = userId;
  }
  std::memset(it->code, 0, sizeof it->code);
  if (code) std::memcpy(it->code, code, std::min(length, sizeof it->code));
  const bool changed = isNew || it->status != status;
  it->status = status;
  return changed ? 1 : 0;
}

int GetUsercodeValue(const ChInfo* ch, uint8_t userId, uint8_t code[10], uint8_t* status) {
  const auto info = GetUsercodeInfo(ch, userId);
  if (status) *status = info ? info->status : 254;
  if (!info) return 0;
  if (code) std::memcpy(code, info->code, sizeof info->code);
  return 1;
}

std::vector<UsercodeInfo> GetUsercodeList(const ChInfo* ch) {
  if (!ch) return {};
  std::lock_guard<std::mutex> lock(ch->lists.usercodesLock);
  return {ch->lists.usercodes.begin(), ch->lists.usercodes.end()};
}
