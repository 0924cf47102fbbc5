// Manufacturer and product identity command class (0x72): manufacturer, product type and product
// id, which give a device's product code.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct RFDongle;
struct CmdInfo;

enum ManufacturerSpecificCommand : uint8_t {
  MANUFACTURER_SPECIFIC_GET = 0x04,
  MANUFACTURER_SPECIFIC_REPORT = 0x05,
  DEVICE_SPECIFIC_GET = 0x06,
  DEVICE_SPECIFIC_REPORT = 0x07,
};

uint8_t SendZWaveManufacturerGet(int sendNow, uint16_t gid);
uint8_t SendZWaveManufacturerDeviceSpecificGet(int sendNow, uint16_t gid, uint8_t deviceIdType);
// The gateway's answers about itself (serial thread).
void HZCC_ManufacturerSpecificGet(RFDongle* module, const CmdInfo* rec);
void HZCC_DeviceSpecificGet(RFDongle* module, const CmdInfo* rec);
