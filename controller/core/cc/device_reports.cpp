// Device information reports: manufacturer and product (which give the product code), protocol and
// command-class versions, configuration values, and multi-channel end points with the classes and
// types of their channels. Serial thread; the interview reads what they store.
#include <algorithm>

#include "cc/handlers.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "model/device_model.h"
#include "model/product_identity.h"
#include "model/records.h"

namespace {

uint16_t Word(const CmdInfo* rec, int at) { return static_cast<uint16_t>((rec->data[at] << 8) | rec->data[at + 1]); }

bool In(uint32_t code, std::initializer_list<uint32_t> group) {
  return std::find(group.begin(), group.end(), code) != group.end();
}

constexpr uint8_t kClassListSize = sizeof(ChInfo::cmdClassList);

}  // namespace

void HZCC_ManufacturerSpecificReport(DevInfo* dev, const CmdInfo* rec) {
  dev->manufacturerId = Word(rec, 2);
  dev->productType = Word(rec, 4);
  dev->productId = Word(rec, 6);
  dev->globalProductCode = QueryGlobalProductCode(dev);
  DRAVON_LOG(2, TAG_CORE, "ManufacturerSpecificReport: code:%08X\n", dev->globalProductCode);
}

void HZCC_VersionReport(DevInfo* dev, const CmdInfo* rec) {
  std::copy(rec->data + 2, rec->data + 2 + sizeof dev->versionInfo, dev->versionInfo);
}

void HZCC_VersionCommandClassReport(DevInfo* dev, const CmdInfo* rec) {
  SetCCVersion(GetBaseChannel(dev).get(), rec->data[2], rec->data[3]);
}

// The value's size (1, 2 or 4 bytes on the air; 3 is read as well) must be in the report.
void HZCC_ConfigurationReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t parameter = rec->data[2];
  const int size = rec->data[3] & 7;
  if (size < 1 || size > 4 || 4 + size > rec->length) {
    DRAVON_LOG(5, TAG_CORE, "Configuration Report of parameter %d with size %d in %d bytes, dropped, gid:%d\n",
               parameter, size, rec->length, rec->gid);
    return;
  }
  const int32_t value = GetIntFromByteLEEx(rec->data, 4, size);
  DRAVON_LOG(2, TAG_CORE, "1. CFG Report Set ID:%d, Val:%d size:%d\n", parameter, value, size);
  SetConfigurationValue(GetChannelFromDevice(dev, rec->endPoint).get(), parameter, value, static_cast<uint32_t>(size));
}

// Byte 3 holds the number of individual end points in its low 7 bits.
void HZCC_MultiChannelEndPointReport(DevInfo* dev, const CmdInfo* rec) {
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(dev->gid));
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  const uint8_t count = rec->data[3] & 0x7F;
  ctl().interview.KVRDcount = ctl().interview.KVRBcount = ctl().interview.KVSBcount = count;
  const bool askCapabilities = !In(dev->globalProductCode, {0x01010167, 0x01010173, 0x01010112, 0x01010113});
  for (uint8_t ep = 1; ep <= count; ++ep) {
    CreateChannelToDevice(dev, ep);
    if (askCapabilities)
      QueueDongleJob(m, JOB_ZWAVE_MULTICHANNEL_CAPABILITY, dev->gid, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW, ep);
  }
}

void HZCC_MultiChannelCapabilityReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t ep = rec->data[2] & 0x7F;
  DRAVON_LOG(4, TAG_CORE, "*****1. mutichannel cap report chid=%d,\n", ep);
  ChInfoPtr ch = GetChannelFromDevice(dev, ep);
  if (!ch || rec->length < 5) return;
  ch->genericClass = rec->data[3];
  ch->specificClass = rec->data[4];
  GWDeviceType deviceType = GetDeviceTypeFromZWave(rec->data[3], rec->data[4]);
  const int n = std::min(rec->length - 5, static_cast<int>(kClassListSize));
  for (int i = 0; i < n; ++i) {
    const uint8_t cc = rec->data[5 + i];
    ch->cmdClassList[i] = cc;
    ch->ccVersion[i] = 0;
    if (cc == 0x8E) ch->multiChannelAssociation = 1;
    if (cc == 0x60 && ch->multiChannelAssociation != 1) ch->multiChannelAssociation = 2;
    if (cc == 0x32 && deviceType == GW_DEVICE_BINARY_SWITCH) deviceType = GW_DEVICE_METER_SWITCH;
  }
  const uint32_t code = dev->globalProductCode;
  if (In(code, {0x01010112, 0x01010113, 0x01010114})) ch->multiChannelAssociation = 2;
  if (In(code, {0x00005121, 0x00005111, 0x00005131})) ch->multiChannelAssociation = 1;
  DRAVON_LOG(4, TAG_CORE,
             "*****1.6.0 mutichannel cap report  chid=%d, functiontype:%d, ctrltype:%d support Mutichannel:%d\n", ep,
             ch->functype, ch->controlType, ch->multiChannelAssociation);
  const GWFuncType funcType = ConvertDeviceTypeToGWFuncType(deviceType);
  if (ctl().capability.Start_typechange != 0 && In(code, {0x01010167, 0x01010173})) {
    // While the smart switch is being typed, a curtain end point stays a curtain.
    if (funcType == 24 && (ch->functype == 26 || ch->functype == 101)) {
      DRAVON_LOG(4, TAG_CORE, "*****1.5. mutichannel cap report not change chid=%d, functiontype:%d, ctrltype:%d\n",
                 ep, ch->functype, ch->controlType);
    } else {
      DRAVON_LOG(4, TAG_CORE, "*****1.6. mutichannel cap report not change chid=%d, functiontype:%d, ctrltype:%d\n",
                 ep, ch->functype, ch->controlType);
      ch->functype = funcType;
      ch->controlType = ConvertDeviceTypeToGWCtrlType(ch.get(), deviceType);
    }
    DRAVON_LOG(4, TAG_CORE, "*****2. mutichannel cap report chid=%d, functiontype:%d, ctrltype:%d\n", ep,
               ch->functype, ch->controlType);
    return;
  }
  ch->functype = funcType;
  ch->controlType = funcType ? ConvertDeviceTypeToGWCtrlType(ch.get(), deviceType) : 0;
  DRAVON_LOG(4, TAG_CORE, "*****3. mutichannel cap report chid=%d, functiontype:%d, ctrltype:%d\n", ep, ch->functype,
             ch->controlType);
}
