// Firmware Update Meta Data command class: the firmware update of devices. The node drives the
// transfer; the gateway answers its meta data, hands out the image fragment by fragment and reports
// progress as events 1030 to 1033.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cc/command_classes.h"

struct RFDongle;
struct DevInfo;
struct CmdInfo;

enum FirmwareUpdateCommand : uint8_t {
  FIRMWARE_MD_GET = 0x01,
  FIRMWARE_MD_REPORT = 0x02,
  FIRMWARE_UPDATE_MD_REQUEST_GET = 0x03,
  FIRMWARE_UPDATE_MD_REQUEST_REPORT = 0x04,
  FIRMWARE_UPDATE_MD_GET = 0x05,
  FIRMWARE_UPDATE_MD_REPORT = 0x06,
  FIRMWARE_UPDATE_MD_STATUS_REPORT = 0x07,
};

// The image being sent and the identifiers of the update, one set for the whole daemon. Image byte
// i (from 1) is update_data2[i]; maxaddr is its length. The image is written (upload) and read
// (fragments) under gFirmwareImageLock.
constexpr size_t kFirmwareImageBufferSize = 131072;
constexpr int kFirmwareFragmentSize = 40;
extern std::mutex gFirmwareImageLock;
extern uint8_t update_data2[kFirmwareImageBufferSize];
extern std::atomic<uint32_t> maxaddr;
extern std::atomic<uint8_t> Checksum1, Checksum2;  // image checksum announced, high and low byte
extern std::atomic<uint8_t> MID1, MID2, FID1, FID2;  // from the node's meta data report

// CRC-CCITT with the initial value 0x1D0F (the class's checksum) over `count` bytes.
uint16_t FirmwareImageCrc16(const uint8_t* bytes, size_t count);

uint8_t SendZWaveMDGet(int sendNow, uint16_t gid);
uint8_t SendZWaveMDRequestGet(int sendNow, uint16_t gid, const uint8_t params[6]);

// Handlers (serial thread).
void HZCC_FirmwareMDReport(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDRequestReport(DevInfo* dev, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDGet(RFDongle* module, const CmdInfo* rec);
void HZCC_FirmwareUpdateMDStatusReport(RFDongle* module, const CmdInfo* rec);
