// Association groups of a channel and their members, as the node reported them, and the removal
// of a node from every group of a module. Senders are called with no list lock held.
#include "cc/association.h"
#include "model/device_model.h"

#include <algorithm>


namespace {

using Members = std::list<AssociationMember>;

bool Matches(const AssociationMember& m, uint16_t gid, uint16_t endPoint) {
  return m.gid == gid && (endPoint == ASSOCIATION_ANY_END_POINT || m.endPoint == endPoint);
}

// Caller holds group->nodesLock.
int AddMemberLocked(ASSOCIATION_CH_INFO* group, uint16_t gid, uint8_t endPoint) {
  Members* nodes = group->nodes.get();
  if (!nodes || nodes->size() >= group->maxNodes) return 0;
  for (const auto& m : *nodes)
    if (Matches(m, gid, endPoint)) return 0;
  nodes->push_back(AssociationMember{gid, endPoint});
  return 1;
}

}  // namespace

AssociationGroupPtr GetZWaveGroupInfo(const ChInfo* ch, uint8_t groupId) {
  if (!ch) return nullptr;
  std::lock_guard<std::mutex> lock(ch->lists.groupsLock);
  for (const auto& g : ch->lists.groups)
    if (g->groupId == groupId) return g;
  return nullptr;
}

AssociationGroupPtr ZWaveCreateAssociationGroupData(ChInfo* ch, uint8_t groupId, uint8_t capacity) {
  if (!ch) return nullptr;
  std::lock_guard<std::mutex> lock(ch->lists.groupsLock);
  for (const auto& g : ch->lists.groups) {
    if (g->groupId != groupId) continue;
    std::lock_guard<std::mutex> nodesLock(g->nodesLock);
    if (g->maxNodes != capacity) {
      g->maxNodes = capacity;
      g->nodes = capacity ? std::make_unique<Members>() : nullptr;
    }
    return g;
  }
  auto g = std::make_shared<ASSOCIATION_CH_INFO>();
  g->groupId = groupId;
  g->maxNodes = capacity;
  g->nodes = std::make_unique<Members>();
  ch->lists.groups.push_back(g);
  return g;
}

std::vector<AssociationGroupPtr> GetGroupList(const ChInfo* ch) {
  if (!ch) return {};
  std::lock_guard<std::mutex> lock(ch->lists.groupsLock);
  return {ch->lists.groups.begin(), ch->lists.groups.end()};
}

int AddNodeToGroup(ASSOCIATION_CH_INFO* group, uint16_t gid, uint8_t endPoint) {
  if (!group) return 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  return AddMemberLocked(group, gid, endPoint);
}

int AddNodeToGroupById(ChInfo* ch, uint8_t groupId, uint16_t gid, uint8_t endPoint) {
  return AddNodeToGroup(GetZWaveGroupInfo(ch, groupId).get(), gid, endPoint);
}

int IsZWaveNodeExistInGroup(const ASSOCIATION_CH_INFO* group, uint16_t gid, uint8_t endPoint) {
  if (!group) return 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  if (!group->nodes) return 0;
  for (const auto& m : *group->nodes)
    if (Matches(m, gid, endPoint)) return 1;
  return 0;
}

int RemoveNodeFromGroup(ASSOCIATION_CH_INFO* group, uint16_t gid, uint16_t endPoint) {
  if (!group) return 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  if (!group->nodes) return 0;
  const size_t before = group->nodes->size();
  group->nodes->remove_if([&](const AssociationMember& m) { return Matches(m, gid, endPoint); });
  return group->nodes->size() != before ? 1 : 0;
}

void ClearGroupNodeList(ASSOCIATION_CH_INFO* group, int renew) {
  if (!group) return;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  group->nodes = renew ? std::make_unique<Members>() : nullptr;
}

void ClearChannelGroupNodes(ChInfo* ch, uint8_t groupId) { ClearGroupNodeList(GetZWaveGroupInfo(ch, groupId).get(), 1); }

void ClearAllChannelGroupNodes(ChInfo* ch) {
  if (!ch) return;
  for (unsigned id = 1; id <= ch->maxGroups; ++id) ClearChannelGroupNodes(ch, static_cast<uint8_t>(id));
}

uint8_t GetGroupCapacity(const ASSOCIATION_CH_INFO* group) {
  if (!group) return 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  return group->maxNodes;
}

size_t GetGroupNodeCount(const ASSOCIATION_CH_INFO* group) {
  if (!group) return 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  return group->nodes ? group->nodes->size() : 0;
}

std::vector<AssociationMember> GetGroupNodes(const ASSOCIATION_CH_INFO* group) {
  if (!group) return {};
  std::lock_guard<std::mutex> lock(group->nodesLock);
  if (!group->nodes) return {};
  return {group->nodes->begin(), group->nodes->end()};
}

int ZWaveAssociationAddNodes(ChInfo* ch, uint8_t groupId, size_t count, const uint8_t* nodeIds) {
  AssociationGroupPtr group = GetZWaveGroupInfo(ch, groupId);
  if (!group || !nodeIds) return 0;
  const uint8_t moduleId = GetDongleIDFromGID(ch->gid);
  int added = 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  for (size_t i = 0; i < count; ++i) added |= AddMemberLocked(group.get(), GetGlobalDeviceID(moduleId, nodeIds[i]), 0);
  return added;
}

int ZWaveMutiChannelAssociationAddNodes(ChInfo* ch, uint8_t groupId, size_t count, const uint8_t* bytes) {
  AssociationGroupPtr group = GetZWaveGroupInfo(ch, groupId);
  if (!group || !bytes) return 0;
  const uint8_t moduleId = GetDongleIDFromGID(ch->gid);
  int added = 0;
  std::lock_guard<std::mutex> lock(group->nodesLock);
  size_t i = 0;
  for (; i < count && bytes[i] != 0; ++i) added |= AddMemberLocked(group.get(), GetGlobalDeviceID(moduleId, bytes[i]), 0);
  for (++i; i + 1 < count; i += 2)
    added |= AddMemberLocked(group.get(), GetGlobalDeviceID(moduleId, bytes[i]), bytes[i + 1]);
  return added;
}

void RemoveNodeFromChannelGroups(ChInfo* ch, uint16_t gid) {
  if (!ch) return;
  for (const auto& group : GetGroupList(ch))
    if (RemoveNodeFromGroup(group.get(), gid, ASSOCIATION_ANY_END_POINT))
      SendZWaveAssociationRemove(0, ch->gid, group->groupId, GetDeviceIDFromGID(gid));
}

void RemoveNodeFromAllAssociations(RFDongle* module, uint16_t gid) {
  for (const auto& device : GetDeviceList(module))
    for (const auto& ch : GetChannelList(device.get())) RemoveNodeFromChannelGroups(ch.get(), gid);
}
