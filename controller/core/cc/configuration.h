// Configuration command class: a device's parameters.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum ConfigurationCommand : uint8_t {
  CONFIGURATION_SET = 0x04,
  CONFIGURATION_GET = 0x05,
  CONFIGURATION_REPORT = 0x06,
  CONFIGURATION_BULK_GET = 0x08,
};

// size 0 picks 1, 2 or 4 bytes from the value; 1, 2 and 4 are used as given; others: 0x20.
uint8_t SendZWaveConfigurationSet(int sendNow, uint16_t gid, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                                  uint8_t size);
uint8_t SendZWaveChannelConfigurationSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t parameter,
                                         uint8_t defaultFlag, int32_t value, uint8_t size);
uint8_t SendZWaveConfigurationGet(int sendNow, uint16_t gid, uint8_t parameter);
uint8_t SendZWaveChannelConfigurationGet(int sendNow, uint16_t gid, uint8_t ep, uint8_t parameter);
