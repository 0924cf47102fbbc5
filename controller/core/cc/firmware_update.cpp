// Firmware Update Meta Data command class: senders, the handlers of what an updating device sends,
// and their rows. Answers go out through the quick job queue (sent at once, also to a sleeping node).
#include "cc/firmware_update.h"

#include <algorithm>
#include <cstring>

#include "cc/cc.h"
#include "cc/crc16_encap.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToNode;

std::mutex gFirmwareImageLock;
uint8_t update_data2[kFirmwareImageBufferSize];
std::atomic<uint32_t> maxaddr{0};
std::atomic<uint8_t> Checksum1{0}, Checksum2{0};
std::atomic<uint8_t> MID1{0}, MID2{0}, FID1{0}, FID2{0};

namespace {

// The image length, at most what the buffer holds after its unused first byte.
uint32_t ImageLength() { return std::min<uint32_t>(maxaddr, kFirmwareImageBufferSize - 1); }

void Answer(RFDongle* m, uint16_t gid, const uint8_t* bytes, size_t n) {
  CmdInfo cmd;
  cmd.gid = gid;
  cmd.length = static_cast<uint8_t>(n);
  memcpy(cmd.data, bytes, n);
  QueueCmdInfoJob(m, &cmd);
}

}  // namespace

uint16_t FirmwareImageCrc16(const uint8_t* bytes, size_t count) { return ZW_CreateCrc16(bytes, count, nullptr, 0); }

uint8_t SendZWaveMDGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_MD_GET});
}

// params: manufacturer id, firmware id and checksum, each most significant byte first.
uint8_t SendZWaveMDRequestGet(int s, uint16_t gid, const uint8_t params[6]) {
  const uint8_t res = ToNode(s, gid,
                             {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_REQUEST_GET, params[0], params[1],
                              params[2], params[3], params[4], params[5]});
  DRAVON_LOG(4, ccsend::kTag, "SendZWaveMDRequestGet ret %d MID1=%d,MID2=%d \n", res, params[0], params[1]);
  return res;
}

// Meta Data Report: remember the node's identifiers and ask it to take the image.
void HZCC_FirmwareMDReport(RFDongle* m, const CmdInfo* rec) {
  MID1 = rec->data[2];
  MID2 = rec->data[3];
  FID1 = rec->data[4];
  FID2 = rec->data[5];
  uint16_t crc;
  {
    std::lock_guard<std::mutex> g(gFirmwareImageLock);
    crc = FirmwareImageCrc16(update_data2 + 1, ImageLength());
  }
  DRAVON_LOG(4, ccsend::kTag, "1. crc=%d\n", crc);
  DRAVON_LOG(4, ccsend::kTag,
             "MID1 =%d, MID2 =%d,FID1 =%d,FID2 =%d ,Checksum1 =%d,Checksum2 =%d CRC1=%d, CRC2=%d\n", MID1.load(),
             MID2.load(), FID1.load(), FID2.load(), Checksum1.load(), Checksum2.load(), crc >> 8, crc & 0xFF);
  const uint8_t req[] = {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_REQUEST_GET, MID1, MID2, FID1, FID2,
                         Checksum1, Checksum2};
  Answer(m, rec->gid, req, sizeof req);
  DRAVON_LOG(4, ccsend::kTag, "SendZWaveMDRequestGet  MID1=%d,MID2=%d \n", req[2], req[3]);
  DongleAddResponseMsg(m, EVENT_OTA_START, rec->gid, 0, 0, nullptr);
}

void HZCC_FirmwareUpdateMDRequestReport(DevInfo* dev, const CmdInfo* rec) {
  ValueUpdate u(dev);
  dev->firmwareUpdateStatus = rec->data[2];
  DRAVON_LOG(4, ccsend::kTag, "pDevice->Updatestatus =%d\n", dev->firmwareUpdateStatus);
}

// Get: one fragment per Get, from the image as it stands. Report numbers count from 1; the one
// after the last full fragment is the last report. Report 0 and numbers past the last are not
// part of the image and get no answer.
void HZCC_FirmwareUpdateMDGet(RFDongle* m, const CmdInfo* rec) {
  const unsigned n = (rec->data[3] << 8) | rec->data[4];
  uint8_t report[4 + kFirmwareFragmentSize + 2] = {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_REPORT,
                                                   rec->data[3], rec->data[4]};
  size_t dataLen;
  bool last;
  {
    std::lock_guard<std::mutex> g(gFirmwareImageLock);
    const uint32_t len = ImageLength();
    const unsigned full = len / kFirmwareFragmentSize;
    if (n == 0 || n > full + 1) {
      DRAVON_LOG(4, ccsend::kTag, "FirmwareUpdateMDGet report %u outside the image (%u reports)\n", n, full + 1);
      return;
    }
    last = n == full + 1;
    dataLen = last ? len % kFirmwareFragmentSize : kFirmwareFragmentSize;
    memcpy(report + 4, update_data2 + (n - 1) * kFirmwareFragmentSize + 1, dataLen);
  }
  if (last) report[2] |= 0x80;
  const uint16_t crc = FirmwareImageCrc16(report, 4 + dataLen);
  report[4 + dataLen] = static_cast<uint8_t>(crc >> 8);
  report[5 + dataLen] = static_cast<uint8_t>(crc);
  DRAVON_LOG(4, ccsend::kTag, "1. crc=%d\n", crc);
  DRAVON_LOG(4, ccsend::kTag, "1. CRC1=%d, CRC2=%d\n", crc >> 8, crc & 0xFF);
  Answer(m, rec->gid, report, 6 + dataLen);
  DRAVON_LOG(4, ccsend::kTag, "FirmwareUpdateMDReport n=%u data=%02X %02X\n", n, dataLen ? report[4] : 0,
             dataLen > 1 ? report[5] : 0);
  if (last) DongleAddResponseMsg(m, EVENT_OTA_STOP, rec->gid, 0, 0, nullptr);
}

void HZCC_FirmwareUpdateMDStatusReport(RFDongle* m, const CmdInfo* rec) {
  const uint8_t status = rec->data[2];
  DRAVON_LOG(4, ccsend::kTag, "FirmwareUpdateMDStatusReport data2= %d  data3= %d \n", status,
             (rec->data[3] << 8) | rec->data[4]);
  DongleAddResponseMsg(m, status == 0xFF ? EVENT_OTA_SUCCESS : EVENT_OTA_FAIL, rec->gid, 0, 0, nullptr);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_MD_REPORT, 6,
     [](const CcContext& c) { HZCC_FirmwareMDReport(c.module, c.rec); }},
    {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_REQUEST_REPORT, 3,
     [](const CcContext& c) { HZCC_FirmwareUpdateMDRequestReport(c.dev, c.rec); }},
    {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_GET, 5,
     [](const CcContext& c) { HZCC_FirmwareUpdateMDGet(c.module, c.rec); }},
    {COMMAND_CLASS_FIRMWARE_UPDATE_MD, FIRMWARE_UPDATE_MD_STATUS_REPORT, 3,
     [](const CcContext& c) { HZCC_FirmwareUpdateMDStatusReport(c.module, c.rec); }},
};
}  // namespace

CcRowList FirmwareUpdateRows() { return RowsOf(kRows); }
