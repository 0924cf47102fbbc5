// The device model's helpers: channels and virtual channels of a device, the versions of the
// command classes a channel supports, and the configuration values, user codes and association
// groups each channel keeps.
// Every list is changed under its own lock; records are handed out as copies or shared pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/gw_types.h"
#include "model/records.h"

// Channels.
// The channel with that id, created (zeroed, with the device's gid) when missing. Marks channel 0's
// "lowbattnotify" first.
ChInfoPtr CreateChannelToDevice(DevInfo* device, uint8_t chid);
// A virtual channel of that function type, named after it.
ChInfoPtr CommonAddVirtualChannel(DevInfo* device, uint8_t chid, GWFuncType funcType);
// Asks the node which sensors it has; the report handlers then add the virtual channels.
void CreateVirtualChannel(DevInfo* device);
// The channel of a gid's device; the module is found from the gid when not given.
ChInfoPtr GetChannelFromDongle(RFDongle* module, uint16_t gid, uint8_t chid);
// The first channel after channel 0 with that function type, else the device's first channel.
ChInfoPtr GetChannelByFuncType(DevInfo* device, GWFuncType funcType);
// The number of association groups the device's base channel reported (0 without one), read under
// the device's channel lock.
uint8_t GetDeviceMaxGroups(DevInfo* device);

// Versions of the supported command classes.
void SetCCVersion(ChInfo* ch, uint8_t cc, uint8_t version);
uint8_t GetCCVersion(const ChInfo* ch, uint8_t cc);
uint8_t GetCCVersionFromGid(uint16_t gid, uint8_t cc);

// Configuration values.
std::optional<ConfigurationInfo> GetConfigurationInfo(const ChInfo* ch, uint32_t parameter);
void SetConfigurationValue(ChInfo* ch, uint32_t parameter, int32_t value, uint32_t size);
// -1 when the channel is missing or the parameter was never reported.
int32_t GetConfigurationValue(const ChInfo* ch, uint32_t parameter);
std::vector<ConfigurationInfo> GetConfigurationList(const ChInfo* ch);

// User codes of a door lock (sensor type 4).
constexpr uint8_t SENSOR_TYPE_USERCODE = 4;
std::optional<UsercodeInfo> GetUsercodeInfo(const ChInfo* ch, uint8_t userId);
// 1 when the record is new or its status changed, else 0.
int SetUsercodeValue(ChInfo* ch, uint8_t userId, uint8_t status, const uint8_t* code, size_t length);
// Copies the code into `code` and returns 1 with its status, or 0 with status 254 when there is none.
int GetUsercodeValue(const ChInfo* ch, uint8_t userId, uint8_t code[10], uint8_t* status);
std::vector<UsercodeInfo> GetUsercodeList(const ChInfo* ch);

// Association groups.
constexpr uint16_t ASSOCIATION_ANY_END_POINT = 0xFFFF;
AssociationGroupPtr GetZWaveGroupInfo(const ChInfo* ch, uint8_t groupId);
// The group, created or given the reported capacity (a new capacity drops every member).
AssociationGroupPtr ZWaveCreateAssociationGroupData(ChInfo* ch, uint8_t groupId, uint8_t capacity);
std::vector<AssociationGroupPtr> GetGroupList(const ChInfo* ch);
int AddNodeToGroup(ASSOCIATION_CH_INFO* group, uint16_t gid, uint8_t endPoint);
int AddNodeToGroupById(ChInfo* ch, uint8_t groupId, uint16_t gid, uint8_t endPoint);
int IsZWaveNodeExistInGroup(const ASSOCIATION_CH_INFO* group, uint16_t gid, uint8_t endPoint);
// Removes every member of that gid and end point (ASSOCIATION_ANY_END_POINT: any); 1 when any went.
int RemoveNodeFromGroup(ASSOCIATION_CH_INFO* group, uint16_t gid, uint16_t endPoint);
void ClearGroupNodeList(ASSOCIATION_CH_INFO* group, int renew);
void ClearChannelGroupNodes(ChInfo* ch, uint8_t groupId);
void ClearAllChannelGroupNodes(ChInfo* ch);
uint8_t GetGroupCapacity(const ASSOCIATION_CH_INFO* group);
size_t GetGroupNodeCount(const ASSOCIATION_CH_INFO* group);
std::vector<AssociationMember> GetGroupNodes(const ASSOCIATION_CH_INFO* group);
// Members from an Association Report body (node ids) or a Multi Channel Association Report body
// (node ids, a 0 marker, then node and end point pairs); 1 when any was added.
int ZWaveAssociationAddNodes(ChInfo* ch, uint8_t groupId, size_t count, const uint8_t* nodeIds);
int ZWaveMutiChannelAssociationAddNodes(ChInfo* ch, uint8_t groupId, size_t count, const uint8_t* bytes);
// Drops the gid from the channel's groups, telling the channel's node for each group it left.
void RemoveNodeFromChannelGroups(ChInfo* ch, uint16_t gid);
void RemoveNodeFromAllAssociations(RFDongle* module, uint16_t gid);
