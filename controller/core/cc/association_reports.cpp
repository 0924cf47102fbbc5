// Association reports: how many groups a channel has, the members of each group, and the gateway
// adding itself to the groups through which a device reports (during an inclusion, or for locks).
// Serial thread; the additions are sent later by the quick job worker.
#include "cc/handlers.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "model/device_model.h"
#include "model/records.h"

namespace {

constexpr uint8_t kStaticController = 2;
constexpr uint8_t kMemberOffset = 5;  // members follow group, capacity and reports to follow

RFDongle* ModuleOf(const ChInfo* ch) { return GetDongleByID(GetDongleIDFromGID(ch->gid)); }

// Asks the quick worker to put the gateway into the group (Association Set, then a read-back).
void QueueSelfAssociation(RFDongle* m, uint16_t gid, uint8_t group) {
  QueueDongleJob(m, JOB_ZWAVE_GROUP_ADD_NODE, gid, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW, 0,
                 {group, m->nodeid.load(), 0, 0});
}

}  // namespace

int IsNeedSelfAssociation(uint16_t gid, uint8_t group) {
  RFDongle* m = GetDongleByID(GetDongleIDFromGID(gid));
  DevInfoPtr dev = m ? GetDeviceFromDongle(m, gid) : nullptr;
  if (!dev) return 0;
  ChInfoPtr base = GetBaseChannel(dev);
  if (base && base->basicClass == kStaticController) return 0;
  const uint32_t code = dev->globalProductCode;
  if ((code == 0x01010101 || code == 0x01010102) && group != 1) return 0;
  return 1;
}

void HZCC_AssociationGroupingsReport(ChInfo* ch, const CmdInfo* rec) {
  ch->maxGroups = rec->data[2];
  QueueDongleJob(ModuleOf(ch), JOB_ZWAVE_QUERY_GROUPS, ch->gid, JOB_QUEUE_EXTRA);
}

void HZCC_AssociationReport(ChInfo* ch, const CmdInfo* rec) {
  const uint8_t group = rec->data[2], capacity = rec->data[3];
  RFDongle* m = ModuleOf(ch);
  if (capacity == 0 || !m) return;
  const uint16_t gateway = GetGlobalDeviceID(GetDongleIDFromGID(ch->gid), m->nodeid);
  AssociationGroupPtr grp = ZWaveCreateAssociationGroupData(ch, group, capacity);
  DRAVON_LOG(4, TAG_CORE, "includefalg2=%d\n", ctl().inclusion.includefalg2.load());
  if (!grp) return;
  ClearGroupNodeList(grp.get(), 1);
  ZWaveAssociationAddNodes(ch, group, rec->length - kMemberOffset, rec->data + kMemberOffset);
  if (!IsNeedSelfAssociation(ch->gid, group) || IsZWaveNodeExistInGroup(grp.get(), gateway, 0)) return;
  if (ctl().inclusion.includefalg2 == 1 || IsZWaveSupportCommandClass(ch, 0x63)) QueueSelfAssociation(m, ch->gid, group);
}

void HZCC_MutiChannelAssociationReport(ChInfo* ch, const CmdInfo* rec) {
  const uint8_t* d = rec->data;
  const int members = rec->length - kMemberOffset;
  const int pairs = (rec->length - d[4] - 6) / 2;
  const uint8_t group = d[2], capacity = d[3];
  DRAVON_LOG(4, TAG_CORE, "size=%d msize=%d\n", members, pairs);
  DRAVON_LOG(4, TAG_CORE, "data2=%d,data3=%d,data4=%d,data5=%d,data6=%d\n", d[2], d[3], d[4], d[5], d[6]);
  if (group >= 1 && group < ctl().interview.Gdata.size()) {
    ctl().interview.Gdata[group] = d[6];
    if (group == 1) ctl().interview.Gdata[1] = d[5];
  }
  RFDongle* m = ModuleOf(ch);
  if (capacity == 0 || !m) return;
  AssociationGroupPtr grp = ZWaveCreateAssociationGroupData(ch, group, capacity);
  DRAVON_LOG(4, TAG_CORE, "******* includefalg2=%d\n", ctl().inclusion.includefalg2.load());
  if (!grp) return;
  ClearGroupNodeList(grp.get(), 1);
  ZWaveMutiChannelAssociationAddNodes(ch, group, static_cast<size_t>(members), d + kMemberOffset);
  const DevInfoPtr dev = GetDeviceFromDongle(m, ch->gid);
  const uint32_t code = dev ? dev->globalProductCode : 0;
  if (IsNeedSelfAssociation(ch->gid, group) && pairs == 0 && group == 1 && ctl().inclusion.includefalg2 == 1 && code != 0x01010167 &&
      code != 0x01010173)
    QueueSelfAssociation(m, ch->gid, group);
}
