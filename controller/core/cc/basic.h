// Basic command class: every node's plain value. Hail (a node asking to be read) is answered with
// a Basic Get.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;

enum BasicCommand : uint8_t { BASIC_SET = 0x01, BASIC_GET = 0x02, BASIC_REPORT = 0x03 };
enum HailCommand : uint8_t { HAIL = 0x01 };

void FillBasicGet(CmdInfo* cmd, uint16_t gid);
uint8_t SendZWaveBasicSet(int sendNow, uint16_t gid, uint8_t value);
uint8_t SendZWaveChannelBasicSet(int sendNow, uint16_t gid, uint8_t ep, uint8_t value);
uint8_t SendZWaveBasicGet(int sendNow, uint16_t gid);
uint8_t SendZWaveChannelBasicGet(int sendNow, uint16_t gid, uint8_t ep);
uint8_t SendZWaveBasicReport(int sendNow, uint16_t gid, uint8_t value);
