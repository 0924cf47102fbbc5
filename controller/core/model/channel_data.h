// What a channel keeps besides its stored fields: configuration parameter values, door-lock user
// codes and association groups with their members, each list behind its own lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

struct ConfigurationInfo {
  uint32_t parameterId = 0;
  int32_t value = 0;  // as reported or set
  uint32_t size = 0;  // bytes of the value on the air
};

struct UsercodeInfo {
  uint8_t userID = 0;
  uint8_t status = 0;  // the User Code status byte
  uint8_t code[10] = {};
};

struct AssociationMember {
  uint16_t gid = 0;      // the member's gid on the channel's module
  uint8_t endPoint = 0;  // 0: the node itself; as reported, bit 7 included
};

// One association group of a channel. Capacity and members change together under nodesLock.
struct ASSOCIATION_CH_INFO {
  uint8_t groupId = 0;
  uint8_t maxNodes = 0;
  std::unique_ptr<std::list<AssociationMember>> nodes;  // none after a change to capacity 0
  mutable std::mutex nodesLock;
};
using AssociationGroupPtr = std::shared_ptr<ASSOCIATION_CH_INFO>;

struct ChannelLists {
  mutable std::mutex configLock;
  std::list<ConfigurationInfo> configs;
  mutable std::mutex groupsLock;
  std::list<AssociationGroupPtr> groups;
  mutable std::mutex usercodesLock;
  std::list<UsercodeInfo> usercodes;
};
