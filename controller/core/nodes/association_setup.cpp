// Reading a device's association groups and putting a node (normally the gateway) into one of them,
// by plain or multi-channel association as the device takes it, with a return route to that node.
// Run by the interview and by the job workers; every request blocks until it is answered.
#include "cc/association.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/timer.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "nodes/nodes.h"

namespace {

constexpr uint8_t kMaxQueriedGroups = 21;

// Devices that take plain association although they list Multi Channel Association.
bool TakesPlainAssociation(const DevInfo* d) {
  return d->manufacturerId == 0x010F && d->productType == 0x0800 && (d->productId == 0x1001 || d->productId == 0x4001);
}

}  // namespace

void SendQueryDeviceGroup(RFDongle* m, uint16_t gid, int sendNow) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ChInfoPtr base = GetBaseChannel(dev);
  if (!base) return;
  uint8_t groups = GetDeviceMaxGroups(dev.get());
  if (groups > kMaxQueriedGroups) groups = kMaxQueriedGroups;
  for (uint8_t g = 1; g <= groups; ++g) {
    if (GetZWaveGroupInfo(base.get(), g)) continue;
    if (SendZWaveAssociationGet(sendNow, gid, g) != ZWAVE_SEND_CMD_RESULT_OK) return;
    DV_Sleep(200);
    if (g != 1 || ctl().inclusion.includegroupflag != 1) continue;
    if (AssociationGroupPtr first = GetZWaveGroupInfo(base.get(), 1)) AddGatewayToFirstGroup(base.get(), first);
  }
}

void AddGatewayToFirstGroup(ChInfo* base, const AssociationGroupPtr& group) {
  if (!base) return;
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(base->gid));
  if (!m || !group || ctl().inclusion.includegroupflag != 1 || group->groupId != 1) return;
  const uint8_t own = m->nodeid;
  if (IsZWaveNodeExistInGroup(group.get(), GetGlobalDeviceID(GetDongleIDFromGID(base->gid), own), 0)) return;
  SendDeviceGroupAddNode(m, base->gid, 1, own, 1);
}

void SendDeviceGroupAddNode(RFDongle* m, uint16_t gid, uint8_t group, uint8_t node, int sendNow) {
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ChInfoPtr base = GetBaseChannel(dev);
  if (!base) {
    DRAVON_LOG(6, TAG_CORE, "leave %s device is NULL. gid:%d\n", __func__, gid);
    return;
  }
  const uint32_t code = dev->globalProductCode;
  const uint8_t applicationSubVersion = dev->versionInfo[4];
  if (!IsZWaveSupportCommandClass(base.get(), COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION) ||
      TakesPlainAssociation(dev.get())) {
    SendZWaveAssociationAdd(sendNow, gid, group, node);
    SendZWaveAssociationGet(sendNow, gid, group);
  } else {
    if (code == 0x1010167 || code == 0x1010173) {
      DRAVON_LOG(4, TAG_CORE, "1. AddnewNodeProcess \n");
      if (group == 1 && applicationSubVersion == 14)
        SendZWaveAssociationAdd(sendNow, gid, 1, node);
      else if (group == 1 || applicationSubVersion == 14)
        SendZWaveChannelAssociationAdd(sendNow, gid, group, node, 1);
      if (group != 1) DRAVON_LOG(4, TAG_CORE, "2 AddnewNodeProcess \n");
    } else {
      DRAVON_LOG(4, TAG_CORE, "3 AddnewNodeProcess %d \n", static_cast<int>(code));
      const uint8_t endPoint = (code == 0x8012001 || code == 0x8011001) ? 0 : 1;
      SendZWaveChannelAssociationAdd(sendNow, gid, group, node, endPoint);
    }
    DV_Sleep(100);
    SendZWaveChannelAssociationGet(sendNow, gid, group);
  }
  SendZWaveAssignReturnRouteCmd(m, GetDeviceIDFromGID(gid), node);
}
