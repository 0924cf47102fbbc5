// Channel typing after an interview: by product code for the products the gateway knows, by the
// Z-Wave device classes for the others; and the initial configuration of known products.
// Messages go to the "DEVICE" tag.
#include "model/channel_typing.h"

#include <initializer_list>
#include <mutex>

#include "cc/configuration.h"
#include "dravonlog.h"
#include "model/product_identity.h"

namespace {

constexpr const char* kTag = "DEVICE";

struct TypingRow {
  std::initializer_list<uint32_t> codes;
  GWFuncType funcType;
  GWCtrlType ctrlType;
  int keepBase;
};

const TypingRow kTypingByProduct[] = {
    {{0x70, 0x1010234, 0x1010236, 0x7001000, 0x7011001, 0x20010106}, 13, 0, 0},
    {{0x64, 0x1010270, 0x8001001, 0x8011001, 0x8012001, 0x20020205, 0x20212101}, 14, 0, 0},
    {{0x1010235, 0x1010250}, 14, 0, 1},
    {{0x101026B}, 19, 0, 1},
    {{0xB001001}, 20, 0, 0},
    {{0x1010106, 0x1010107, 0x101010F, 0x1010111, 0x1010117, 0x1010128, 0x1010129, 0x1010162}, 22, 23, 0},
    {{0x1010101, 0x1010103, 0x1010105, 0x1010112, 0x1010114, 0x1010116, 0x1010161}, 22, 23, 1},
    {{0x1A5352, 0x1010110, 0x1010B58}, 23, 23, 0},
    {{0x3108B, 0x1010102, 0x1010113}, 23, 23, 1},
    {{0x101050B, 0x1010551, 0x1010560, 0x1010565}, 24, 24, 0},
    {{0x101040A}, 25, 25, 0},
    {{0x50005, 0x1010104, 0x1010115}, 26, 26, 0},
    {{0x101081D, 0x1010826, 0x1010827}, 27, 0, 0},
    {{0x81, 0x82, 0x3141, 0x5111, 0x5121, 0x5131, 0x8510, 0x1A4243, 0x1A4441, 0x1A574D, 0x1010922, 0x1010939,
      0x1020201, 0xD012000},
     28, 0, 0},
    {{0x101FE12, 0x101FF12}, 28, 23, 1},
    {{0x101062E}, 29, 0, 0},
    {{0x101061A}, 29, 0, 1},
    {{0x504}, 34, 34, 0},
    {{0x52548371}, 35, 35, 1},
    {{0x1010252}, 37, 0, 1},
    {{0x9001000}, 41, 41, 0},
    {{0x101026A}, 45, 0, 0},
    {{0x10008003}, 48, 0, 0},
};

const TypingRow* FindTyping(uint32_t code) {
  for (const auto& row : kTypingByProduct)
    for (uint32_t c : row.codes)
      if (c == code) return &row;
  return nullptr;
}

// Unknown products: the device kind from the base channel's classes, then the types from the kind.
// Under the device's channel lock: the JSON views read the kind and the types.
void TypeByDeviceClasses(DevInfo* device) {
  std::lock_guard<std::recursive_mutex> lock(device->channelsLock);
  const ChInfoPtr base = GetBaseChannel(device);
  if (!base) return;
  const uint8_t generic = base->genericClass, specific = base->specificClass;
  if (generic == 0x10) device->deviceType = GW_DEVICE_BINARY_SWITCH;
  if (generic == 0x01 && specific == 0x01) device->deviceType = GW_DEVICE_REMOTE_CONTROLLER;
  if (generic == 0x20 && specific == 0x01) device->deviceType = GW_DEVICE_BINARY_SENSOR;
  if (generic == 0x11 && specific == 0x07) device->deviceType = GW_DEVICE_MOTOR_CONTROL;
  if (generic == 0x10 && specific == 0x06) device->deviceType = GW_DEVICE_VALVE;
  if (device->manufacturerId == 0x0138 && device->productType == 0x0001)
    SetAllChannelFuncType(device, GW_FUNC_SMOKE, GW_FUNC_SMOKE, 0);
  if (IsZWaveSupportCommandClass(base.get(), COMMAND_CLASS_SIMPLE_AV_CONTROL))
    SetAllChannelFuncType(device, GW_FUNC_AV_CONTROL, GW_FUNC_AV_CONTROL, 1);
  if (!IsZWaveSupportCommandClass(base.get(), COMMAND_CLASS_SWITCH_COLOR)) {
    SetAllChannelFuncType(device, ConvertDeviceTypeToGWFuncType(device->deviceType),
                          ConvertDeviceTypeToGWCtrlType(base.get(), device->deviceType), 0);
  } else if (device->manufacturerId == 0x0086 && device->productType == 0x0003 && device->productId == 0x0060) {
    SetAllChannelFuncType(device, GW_FUNC_METER_SWITCH, GW_FUNC_BINARY_SWITCH, 0);
  } else {
    SetAllChannelFuncType(device, GW_FUNC_COLOR_LIGHT, GW_FUNC_COLOR_LIGHT, 0);
  }
}

}  // namespace

void SettingChannelFunctionType(DevInfo* device) {
  if (!device) {
    DRAVON_LOG(6, kTag, "%s device is NULL.\n", __func__);
    return;
  }
  const uint32_t code = device->globalProductCode;
  DRAVON_LOG(4, kTag, "1. globalProductCode=%d    \n", static_cast<int>(code));
  const TypingRow* row = FindTyping(code);
  if (!row) {
    TypeByDeviceClasses(device);
    return;
  }
  if (code == 0x504) DRAVON_LOG(4, kTag, "setallchannel function type No.1\n");
  if (code == 0x9001000) DRAVON_LOG(4, kTag, "2. globalProductCode=%d    \n", static_cast<int>(code));
  SetAllChannelFuncType(device, row->funcType, row->ctrlType, row->keepBase);
  if (code == 0x504) DRAVON_LOG(4, kTag, "setallchannel function type N0.2 \n");
}

void SetAllChannelFuncType(DevInfo* device, GWFuncType funcType, GWCtrlType ctrlType, int keepBase) {
  if (!device) return;
  std::lock_guard<std::recursive_mutex> lock(device->channelsLock);
  DRAVON_LOG(3, kTag, "0... ch0selsect=%d\n", keepBase);
  DRAVON_LOG(3, kTag, "0.0. count=%d\n", static_cast<int>(device->channels.size()));
  bool first = true;
  uint8_t mode = 0;  // association mode carried on to the following channels
  for (const auto& ch : device->channels) {
    if (first && keepBase == 1) {
      first = false;
      ch->controlType = 0;
      DRAVON_LOG(3, kTag, "1..function type=%d, chid=%d\n", ch->functype, ch->chid);
      continue;
    }
    first = false;
    if (mode == 1 || IsZWaveSupportCommandClass(ch.get(), COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION))
      mode = 1;
    else if (mode == 2 || IsZWaveSupportCommandClass(ch.get(), COMMAND_CLASS_MULTI_CHANNEL))
      mode = 2;
    if (mode) ch->multiChannelAssociation = mode;
    DRAVON_LOG(3, kTag, "2..function type=%d, chid=%d\n", ch->functype, ch->chid);
    if (ch->functype == 0) {
      ch->functype = funcType;
      DRAVON_LOG(3, kTag, "3..function type=%d, chid=%d\n", ch->functype, ch->chid);
    }
    ch->controlType = ctrlType;
  }
}

void SetInitConfiguration(DevInfo* device) {
  if (!device) {
    DRAVON_LOG(6, kTag, "%s device is NULL.\n", __func__);
    return;
  }
  const uint16_t gid = device->gid;
  switch (device->globalProductCode) {
    case 0x1010101:
      SendZWaveConfigurationSet(1, gid, 7, 0, 2, 1);
      SendZWaveConfigurationGet(1, gid, 7);
      break;
    case 0x1010102:
      SendZWaveConfigurationSet(1, gid, 3, 0, 2, 1);
      SendZWaveConfigurationGet(1, gid, 3);
      break;
    case 0x101040A:
      SendZWaveConfigurationSet(1, gid, 7, 0, -128, 1);
      SendZWaveConfigurationGet(1, gid, 7);
      break;
    case 0x1010112:
    case 0x1010113:
    case 0x1010114:
    case 0x1010116:
    case 0x1010161:
    case 0x101061A:
    case 0x101062E:
    case 0x101FE12:
    case 0x101FF12:
      SendZWaveConfigurationSet(1, gid, 11, 0, 2, 1);
      SendZWaveConfigurationSet(1, gid, 31, 0, 2, 1);
      break;
    default:
      break;
  }
}
