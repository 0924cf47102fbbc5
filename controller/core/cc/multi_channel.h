// Multi Channel command class: the end points of a device, and the encapsulation that addresses
// one of them.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

enum MultiChannelCommand : uint8_t {
  MULTI_INSTANCE_GET = 0x04,
  MULTI_CHANNEL_END_POINT_GET = 0x07,
  MULTI_CHANNEL_END_POINT_REPORT = 0x08,
  MULTI_CHANNEL_CAPABILITY_GET = 0x09,
  MULTI_CHANNEL_CAPABILITY_REPORT = 0x0A,
  MULTI_CHANNEL_END_POINT_FIND = 0x0B,
  MULTI_CHANNEL_CMD_ENCAP = 0x0D,
};

// Bytes of a command that fit behind the multi-channel encapsulation header.
constexpr int kMaxEncapsulatedLength = 124;

// Multi Channel encapsulation of a filled command to end point dstEp; refused (0x20) when the
// command does not fit behind the header.
uint8_t SendZWaveMultiChannelCmdEncap(int sendNow, uint16_t gid, uint8_t srcEp, uint8_t dstEp, const CmdInfo* inner);
uint8_t SendZWaveMultiChannelGetCapability(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveMultiChannelGetEndPoint(int sendNow, uint16_t gid);
