// A device's identity from its records: its product code, the default names of its channels, and
// the control type of a channel from the device kind.
#pragma once

#include <cstdint>

#include "model/gw_types.h"
#include "model/product_table.h"
#include "model/records.h"

// Builds the daemon's product table (start-up, before the modules are opened).
void initProductList();
// From the Manufacturer Specific data and channel 0's configuration values; 0 for no device.
uint32_t QueryGlobalProductCode(DevInfo* device);
// Sets the product code and names channel 0 and every non-virtual channel after the product.
void UpdateDeviceDefaultAliasName(DevInfo* device);
GWCtrlType ConvertDeviceTypeToGWCtrlType(const ChInfo* ch, unsigned deviceType);
