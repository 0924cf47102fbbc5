// Version command class: a node's protocol and application versions, and the version of each class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct RFDongle;
struct CmdInfo;

enum VersionCommand : uint8_t {
  VERSION_GET = 0x11,
  VERSION_REPORT = 0x12,
  VERSION_COMMAND_CLASS_GET = 0x13,
  VERSION_COMMAND_CLASS_REPORT = 0x14,
};

uint8_t SendZWaveVersionGet(int sendNow, uint16_t gid);
uint8_t SendZWaveGetCCVersion(int sendNow, uint16_t gid, uint8_t commandClass);
// The gateway's answers about its own versions (serial thread).
void HZCC_VersionGet(RFDongle* module, const CmdInfo* rec);
void HZCC_VersionCommandClassGet(RFDongle* module, const CmdInfo* rec);
