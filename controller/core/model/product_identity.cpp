// Product codes and default channel names of devices, and control types of channels.
// Messages go to the "DEVICE" tag.
#include "model/product_identity.h"

#include <cstdio>
#include <cstring>

#include "dravonlog.h"
#include "model/device_model.h"

namespace {

constexpr const char* kTag = "DEVICE";
constexpr uint8_t kColorSwitchClass = 0x33;

void SetName(ChInfo* ch, const char* name) {
  std::snprintf(ch->name, sizeof ch->name, "%s", name);
}

}  // namespace

void initProductList() { productListHead(); }

uint32_t QueryGlobalProductCode(DevInfo* device) {
  if (!device) return 0;
  const ChInfoPtr base = GetChannelFromDevice(device, 0);
  return ProductCodeFromManufacturerData(device->manufacturerId, device->productType, device->productId,
                                         GetConfigurationValue(base.get(), 3), GetConfigurationValue(base.get(), 5));
}

void UpdateDeviceDefaultAliasName(DevInfo* device) {
  if (!device) {
    DRAVON_LOG(6, kTag, "leave %s device is NULL.\n", __func__);
    return;
  }
  device->globalProductCode = QueryGlobalProductCode(device);
  const char* baseName = GetProductDefaultAlias(device->globalProductCode);
  const bool unknown = std::strcmp(baseName, "UNKNOW") == 0;
  // The JSON views read the names on the bus listener, under the same lock.
  std::lock_guard<std::recursive_mutex> g(device->channelsLock);
  ChInfoPtr base;
  for (const auto& ch : GetChannelList(device)) {
    if (ch->chid == 0) {
      base = ch;
      const char* byClass = unknown ? DefaultNameFromDeviceClasses(ch->genericClass, ch->specificClass) : nullptr;
      SetName(ch.get(), byClass ? byClass : baseName);
    } else if (ch->isVirtual != 1) {
      std::snprintf(ch->name, sizeof ch->name, "%s CH%d", baseName, ch->chid);
    }
  }
  if (base)
    DRAVON_LOG(3, kTag, "pChInfo->alias: %s\n", base->name);
  else
    DRAVON_LOG(6, kTag, "pChInfo is NULL\n");
}

GWCtrlType ConvertDeviceTypeToGWCtrlType(const ChInfo* ch, unsigned deviceType) {
  return CtrlTypeForDeviceType(deviceType, ch ? ch->functype : 0, IsZWaveSupportCommandClass(ch, kColorSwitchClass));
}
