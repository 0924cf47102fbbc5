// Firmware Update Meta Data command class: the firmware update of devices.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum FirmwareUpdateCommand : uint8_t {
  FIRMWARE_MD_GET = 0x01,
  FIRMWARE_MD_REPORT = 0x02,
  FIRMWARE_UPDATE_MD_REQUEST_GET = 0x03,
  FIRMWARE_UPDATE_MD_REQUEST_REPORT = 0x04,
  FIRMWARE_UPDATE_MD_GET = 0x05,
  FIRMWARE_UPDATE_MD_REPORT = 0x06,
  FIRMWARE_UPDATE_MD_STATUS_REPORT = 0x07,
};

uint8_t SendZWaveMDGet(int sendNow, uint16_t gid);
uint8_t SendZWaveMDRequestGet(int sendNow, uint16_t gid, const uint8_t params[6]);
