// Firmware Update Meta Data command class: senders, and the rows of what an updating device sends
// (the handlers are still outside calls).
#include "cc/firmware_update.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "outside.h"

using ccsend::ToNode;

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
