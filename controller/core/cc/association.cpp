// Association, Multi Channel Association and Association Group Information command classes:
// senders; the reports of how many groups a channel has and of the members of each group; the
// gateway adding itself to the groups through which a device reports (during an inclusion, or for
// locks; the additions are sent later by the quick job worker); the lifeline a node sets or removes
// in the gateway; and the gateway's answers to other nodes' questions about its own group 1, the
// lifeline (at most one node), and its group information. Handlers run on the serial thread.
#include "cc/association.h"

#include <algorithm>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "model/device_model.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveAssociationAdd(int s, uint16_t gid, uint8_t group, uint8_t node) {
  DRAVON_LOG(3, ccsend::kTag, "Association grp:%d, node:%d\n", group, node);
  return ToNode(s, gid, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_SET, group, node});
}
uint8_t SendZWaveAssociationGet(int s, uint16_t gid, uint8_t group) {
  return ToNode(s, gid, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GET, group});
}
uint8_t SendZWaveAssociationRemove(int s, uint16_t gid, uint8_t group, uint8_t node) {
  return ToNode(s, gid, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REMOVE, group, node});
}
uint8_t SendZWaveGetMaxGrouping(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GROUPINGS_GET});
}

// End point 0 names the node in the plain part; any other goes behind the marker.
uint8_t SendZWaveChannelAssociationAdd(int s, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint) {
  DRAVON_LOG(3, ccsend::kTag, "Association grp:%d, node:%d\n", group, node);
  if (endPoint == 0)
    return ToNode(s, gid,
                  {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_SET, group, node,
                   MULTI_CHANNEL_ASSOCIATION_MARKER});
  return ToNode(s, gid,
                {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_SET, group,
                 MULTI_CHANNEL_ASSOCIATION_MARKER, node, endPoint});
}
uint8_t SendZWaveChannelAssociationGet(int s, uint16_t gid, uint8_t group) {
  return ToNode(s, gid, {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_GET, group});
}
uint8_t SendZWaveChannelAssociationRemove(int s, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint) {
  return ToNode(s, gid,
                {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_REMOVE, group,
                 MULTI_CHANNEL_ASSOCIATION_MARKER, node, endPoint});
}
uint8_t SendZWaveChannelAssociationGroupingsGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_GROUPINGS_GET});
}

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

namespace {

void HZCC_AssociationGroupingsReport(DevInfo* dev, ChInfo* ch, const CmdInfo* rec) {
  {
    ValueUpdate u(dev);
    ch->maxGroups = rec->data[2];
  }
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
  if (ctl().inclusion.includefalg2 == 1 || IsZWaveSupportCommandClass(ch, COMMAND_CLASS_USER_CODE))
    QueueSelfAssociation(m, ch->gid, group);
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
  const uint32_t code = dev ? dev->globalProductCode.load() : 0;
  if (IsNeedSelfAssociation(ch->gid, group) && pairs == 0 && group == 1 && ctl().inclusion.includefalg2 == 1 &&
      !switch_products::IsTwoRelay(code))
    QueueSelfAssociation(m, ch->gid, group);
}

constexpr uint8_t kLifeline = 1;
constexpr uint8_t kAgiListMode = 0x40;
constexpr char kLifelineName[] = "Lifeline";

}  // namespace

void HZCC_AssociationGet(RFDongle* m, const CmdInfo* rec) {
  const uint8_t group = rec->data[2];
  if (group != kLifeline) {
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REPORT, group, 0x00, 0x00});
    return;
  }
  // Group 1 holds at most one node; no further reports.
  const uint8_t node = m->lifelineNodeId;
  if (node)
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REPORT, kLifeline, 0x01, 0x00, node});
  else
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REPORT, kLifeline, 0x01, 0x00});
}

void HZCC_AssociationGroupingsGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GROUPINGS_REPORT, 0x01});
}

void HZCC_AssociationSpecificGroupGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_SPECIFIC_GROUP_REPORT, 0x01});
}

void HZCC_AGIGroupNameGet(RFDongle* m, const CmdInfo* rec) {
  if (rec->data[2] != kLifeline) {
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_NAME_REPORT, 0x00, 0x00});
    return;
  }
  uint8_t b[4 + sizeof kLifelineName - 1] = {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_NAME_REPORT, kLifeline,
                                            static_cast<uint8_t>(sizeof kLifelineName - 1)};
  std::copy(kLifelineName, kLifelineName + sizeof kLifelineName - 1, b + 4);
  AnswerNode(m, rec, b, sizeof b);
}

// Group 1: mode 0, profile 0x0001 (general lifeline), reserved 0, event 0x0000.
void HZCC_AGIInfoGet(RFDongle* m, const CmdInfo* rec) {
  if (rec->data[2] & kAgiListMode) {
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_INFO_REPORT, 0x81, kLifeline, 0x00, 0x00,
                        0x01, 0x00, 0x00, 0x00});
    return;
  }
  if (rec->data[3] == kLifeline)
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_INFO_REPORT, 0x01, kLifeline, 0x00, 0x00,
                        0x01, 0x00, 0x00, 0x00});
  else
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_INFO_REPORT, 0x01, 0x00, 0x00});
}

// The lifeline carries Device Reset Locally Notification.
void HZCC_AGICommandListGet(RFDongle* m, const CmdInfo* rec) {
  if (rec->data[3] == kLifeline)
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_COMMAND_LIST_REPORT, kLifeline, 0x02,
                        COMMAND_CLASS_DEVICE_RESET_LOCALLY, 0x01});
  else
    AnswerNode(m, rec, {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_COMMAND_LIST_REPORT, 0x00, 0x00});
}

namespace {

const CcRow kRows[] = {
    // A node sets or removes the gateway's lifeline (group 1); Remove without a group or node names
    // them all: the absent bytes read as 0.
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_SET, 4,
     [](const CcContext& c) {
       if (c.rec->data[2] == 1 && c.rec->data[3] != 0) c.module->lifelineNodeId = c.rec->data[3];
     }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GET, 3, [](const CcContext& c) { HZCC_AssociationGet(c.module, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REPORT, 5, [](const CcContext& c) { HZCC_AssociationReport(c.ch, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_REMOVE, 2,
     [](const CcContext& c) {
       const uint8_t group = c.rec->data[2], node = c.rec->data[3];
       if (group <= 1 && (node == 0 || node == c.module->lifelineNodeId)) c.module->lifelineNodeId = 0;
     }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GROUPINGS_GET, 2,
     [](const CcContext& c) { HZCC_AssociationGroupingsGet(c.module, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_GROUPINGS_REPORT, 3,
     [](const CcContext& c) { HZCC_AssociationGroupingsReport(c.dev, c.ch, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION, ASSOCIATION_SPECIFIC_GROUP_GET, 2,
     [](const CcContext& c) { HZCC_AssociationSpecificGroupGet(c.module, c.rec); }},
    {COMMAND_CLASS_MULTI_CHANNEL_ASSOCIATION, MULTI_CHANNEL_ASSOCIATION_REPORT, 5,
     [](const CcContext& c) { HZCC_MutiChannelAssociationReport(c.ch, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_NAME_GET, 3,
     [](const CcContext& c) { HZCC_AGIGroupNameGet(c.module, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_INFO_GET, 4,
     [](const CcContext& c) { HZCC_AGIInfoGet(c.module, c.rec); }},
    {COMMAND_CLASS_ASSOCIATION_GRP_INFO, ASSOCIATION_GROUP_COMMAND_LIST_GET, 4,
     [](const CcContext& c) { HZCC_AGICommandListGet(c.module, c.rec); }},
};

}  // namespace

CcRowList AssociationRows() { return RowsOf(kRows); }
