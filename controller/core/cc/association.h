// Association and Multi Channel Association command classes, with Association Group Information:
// which nodes a device reports to, group by group.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum AssociationCommand : uint8_t {
  ASSOCIATION_SET = 0x01,
  ASSOCIATION_GET = 0x02,
  ASSOCIATION_REPORT = 0x03,
  ASSOCIATION_REMOVE = 0x04,
  ASSOCIATION_GROUPINGS_GET = 0x05,
  ASSOCIATION_GROUPINGS_REPORT = 0x06,
  ASSOCIATION_SPECIFIC_GROUP_GET = 0x0B,
  ASSOCIATION_SPECIFIC_GROUP_REPORT = 0x0C,
};
enum MultiChannelAssociationCommand : uint8_t {
  MULTI_CHANNEL_ASSOCIATION_SET = 0x01,
  MULTI_CHANNEL_ASSOCIATION_GET = 0x02,
  MULTI_CHANNEL_ASSOCIATION_REPORT = 0x03,
  MULTI_CHANNEL_ASSOCIATION_REMOVE = 0x04,
  MULTI_CHANNEL_ASSOCIATION_GROUPINGS_GET = 0x05,
};
// Separates plain node ids from (node, end point) pairs in a Multi Channel Association command.
constexpr uint8_t MULTI_CHANNEL_ASSOCIATION_MARKER = 0x00;
enum AssociationGrpInfoCommand : uint8_t {
  ASSOCIATION_GROUP_NAME_GET = 0x01,
  ASSOCIATION_GROUP_NAME_REPORT = 0x02,
  ASSOCIATION_GROUP_INFO_GET = 0x03,
  ASSOCIATION_GROUP_INFO_REPORT = 0x04,
  ASSOCIATION_GROUP_COMMAND_LIST_GET = 0x05,
  ASSOCIATION_GROUP_COMMAND_LIST_REPORT = 0x06,
};

struct RFDongle;
struct CmdInfo;

uint8_t SendZWaveAssociationAdd(int sendNow, uint16_t gid, uint8_t group, uint8_t node);
uint8_t SendZWaveAssociationGet(int sendNow, uint16_t gid, uint8_t group);
uint8_t SendZWaveAssociationRemove(int sendNow, uint16_t gid, uint8_t group, uint8_t node);
uint8_t SendZWaveGetMaxGrouping(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelAssociationAdd(int sendNow, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint);
uint8_t SendZWaveChannelAssociationGet(int sendNow, uint16_t gid, uint8_t group);
uint8_t SendZWaveChannelAssociationRemove(int sendNow, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint);
uint8_t SendZWaveChannelAssociationGroupingsGet(int sendNow, uint16_t gid);

// Whether the gateway puts itself into that group of the gid's device.
int IsNeedSelfAssociation(uint16_t gid, uint8_t group);

// The gateway's answers about its own groups (serial thread; sent by the quick job worker).
void HZCC_AssociationGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AssociationGroupingsGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AssociationSpecificGroupGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGIGroupNameGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGIInfoGet(RFDongle* module, const CmdInfo* rec);
void HZCC_AGICommandListGet(RFDongle* module, const CmdInfo* rec);
