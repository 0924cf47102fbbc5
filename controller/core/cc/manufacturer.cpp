// Manufacturer and product identity command class (0x72): senders; the report that gives the
// device its product code; the gateway's answers to other nodes' questions about itself (serial
// thread; sent by the quick job worker).
#include "cc/manufacturer.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "model/product_identity.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveManufacturerGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_MANUFACTURER_SPECIFIC, MANUFACTURER_SPECIFIC_GET});
}
uint8_t SendZWaveManufacturerDeviceSpecificGet(int s, uint16_t gid, uint8_t deviceIdType) {
  return ToNode(s, gid, {COMMAND_CLASS_MANUFACTURER_SPECIFIC, DEVICE_SPECIFIC_GET, deviceIdType});
}

namespace {

uint16_t Word(const CmdInfo* rec, int at) { return static_cast<uint16_t>((rec->data[at] << 8) | rec->data[at + 1]); }

void HZCC_ManufacturerSpecificReport(DevInfo* dev, const CmdInfo* rec) {
  // The JSON views read the identity under the channel-list lock.
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  dev->manufacturerId = Word(rec, 2);
  dev->productType = Word(rec, 4);
  dev->productId = Word(rec, 6);
  dev->globalProductCode = QueryGlobalProductCode(dev);
  DRAVON_LOG(2, TAG_CORE, "ManufacturerSpecificReport: code:%08X\n", dev->globalProductCode.load());
}

}  // namespace

// Manufacturer 0x013C, product type 0x0003, product id 0x0009.
void HZCC_ManufacturerSpecificGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec,
             {COMMAND_CLASS_MANUFACTURER_SPECIFIC, MANUFACTURER_SPECIFIC_REPORT, 0x01, 0x3C, 0x00, 0x03, 0x00, 0x09});
}

// Device id type 1 (serial number), binary, four zero bytes.
void HZCC_DeviceSpecificGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec, {COMMAND_CLASS_MANUFACTURER_SPECIFIC, DEVICE_SPECIFIC_REPORT, 0x01, 0x24, 0x00, 0x00, 0x00, 0x00});
}

namespace {

const CcRow kRows[] = {
    {COMMAND_CLASS_MANUFACTURER_SPECIFIC, MANUFACTURER_SPECIFIC_GET, 2,
     [](const CcContext& c) { HZCC_ManufacturerSpecificGet(c.module, c.rec); }},
    {COMMAND_CLASS_MANUFACTURER_SPECIFIC, MANUFACTURER_SPECIFIC_REPORT, 8,
     [](const CcContext& c) { HZCC_ManufacturerSpecificReport(c.dev, c.rec); }},
    {COMMAND_CLASS_MANUFACTURER_SPECIFIC, DEVICE_SPECIFIC_GET, 2,
     [](const CcContext& c) { HZCC_DeviceSpecificGet(c.module, c.rec); }},
};

}  // namespace

CcRowList ManufacturerSpecificRows() { return RowsOf(kRows); }
