// Multi Channel command class: the encapsulation and the end-point queries; the End Point Report
// that creates a device's channels and the Capability Report that gives each its classes and types
// (and counts the reports of a two-relay smart switch for its capability re-query). Handlers run
// on the serial thread; the interview reads what they store.
#include "cc/multi_channel.h"

#include <algorithm>
#include <cstring>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/product_identity.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner) {
  if (!inner || inner->length < 1) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  if (inner->length > kMaxEncapsulatedLength) {
    DRAVON_LOG(6, ccsend::kTag, "%s command of %d bytes does not fit, gid:%d\n", __func__, inner->length, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  CmdInfo cmd;
  ccsend::Fill(&cmd, gid,
               {COMMAND_CLASS_MULTI_CHANNEL, MULTI_CHANNEL_CMD_ENCAP, static_cast<uint8_t>(srcEp & 0x7F), dstEp});
  std::memcpy(cmd.data + 4, inner->data, inner->length);
  cmd.length = static_cast<uint8_t>(4 + inner->length);
  cmd.endPoint = dstEp;
  cmd.isForceSecurity = static_cast<uint8_t>(CheckIsSecurityCmdByID(gid, dstEp, inner->data[0]));
  return SendZWaveCmdAutoCheck(&cmd, sendNow);
}

uint8_t SendZWaveMultiChannelGetCapability(int s, uint16_t gid, uint8_t ep) {
  --ctl().capability.getcapreportflag;
  return ToNode(s, gid, {COMMAND_CLASS_MULTI_CHANNEL, MULTI_CHANNEL_CAPABILITY_GET, ep});
}
uint8_t SendZWaveMultiChannelGetEndPoint(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_MULTI_CHANNEL, MULTI_CHANNEL_END_POINT_GET});
}

namespace {

using switch_products::In;

constexpr uint8_t kClassListSize = sizeof(ChInfo::cmdClassList);

// Byte 3 holds the number of individual end points in its low 7 bits.
void HZCC_MultiChannelEndPointReport(DevInfo* dev, const CmdInfo* rec) {
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(dev->gid));
  if (!m) {
    DRAVON_LOG(6, TAG_CORE, "%s dongle is NULL.\n", __func__);
    return;
  }
  const uint8_t count = rec->data[3] & 0x7F;
  auto& interview = ctl().interview;
  interview.KVRDcount = interview.KVRBcount = interview.KVSBcount = count;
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
  ValueUpdate u(dev);
  ch->genericClass = rec->data[3];
  ch->specificClass = rec->data[4];
  GWDeviceType deviceType = GetDeviceTypeFromZWave(rec->data[3], rec->data[4]);
  const int n = std::min(rec->length - 5, static_cast<int>(kClassListSize));
  for (int i = 0; i < n; ++i) {
    const uint8_t cc = rec->data[5 + i];
    ch->cmdClassList[i] = cc;
    ch->ccVersion[i] = 0;
    if (cc == COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION) ch->multiChannelAssociation = 1;
    if (cc == COMMAND_CLASS_MULTI_CHANNEL && ch->multiChannelAssociation != 1) ch->multiChannelAssociation = 2;
    if (cc == COMMAND_CLASS_METER && deviceType == GW_DEVICE_BINARY_SWITCH) deviceType = GW_DEVICE_METER_SWITCH;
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

// A two-relay smart switch's reports are counted while its capability re-query is armed.
void CapabilityReport(const CcContext& c) {
  auto& capability = ctl().capability;
  if (switch_products::IsTwoRelay(c.dev->globalProductCode) && capability.getcap_armed == 1) {
    const uint8_t count = ++capability.getcapreportflag;
    capability.enable_getcap = 10;
    capability.kvrtgid = c.rec->gid;
    DRAVON_LOG(4, TAG_CORE, " mutichan_cap_report gid:%d,kvrtgid:%d,getcapreportflag:%d \n", c.rec->gid, c.rec->gid,
               count);
  }
  HZCC_MultiChannelCapabilityReport(c.dev, c.rec);
}

// The encapsulation itself (MULTI_CHANNEL_CMD_ENCAP) comes off in the dispatch before any row.
const CcRow kRows[] = {
    {COMMAND_CLASS_MULTI_CHANNEL, MULTI_CHANNEL_END_POINT_REPORT, 4,
     [](const CcContext& c) { HZCC_MultiChannelEndPointReport(c.dev, c.rec); }},
    {COMMAND_CLASS_MULTI_CHANNEL, MULTI_CHANNEL_CAPABILITY_REPORT, 3, CapabilityReport},
};

}  // namespace

CcRowList MultiChannelRows() { return RowsOf(kRows); }
