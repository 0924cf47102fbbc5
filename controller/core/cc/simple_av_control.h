// Simple AV Control command class.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

struct CmdInfo;
struct DevInfo;
struct RFDongle;

enum SimpleAvControlCommand : uint8_t { SIMPLE_AV_CONTROL_SET = 0x01 };

uint8_t SendZWaveChannelSimpleAVset(int sendNow, uint16_t gid, uint8_t ep, uint16_t avCommand);

// A remote's key (serial thread): button events, and the alarm job for arm, disarm and all-off.
void HZCC_SimpleAVControl(DevInfo* dev, const CmdInfo* rec);
// The alarm job (quick job worker), `actions` in order: sirens off (Basic Set 0) and sound style 0,
// then the home scene armed or disarmed and the configuration marked changed.
void RunSimpleAvAlarmJob(RFDongle* module, uint8_t actions);
