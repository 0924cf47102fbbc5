// Powerlevel command class: other nodes asking the gateway to test its radio links.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum PowerlevelCommand : uint8_t {
  POWERLEVEL_SET = 0x01,
  POWERLEVEL_GET = 0x02,
  POWERLEVEL_REPORT = 0x03,
  POWERLEVEL_TEST_NODE_SET = 0x04,
  POWERLEVEL_TEST_NODE_GET = 0x05,
  POWERLEVEL_TEST_NODE_REPORT = 0x06,
};

struct RFDongle;
struct CmdInfo;

// Handlers (serial thread).
void HZCC_PowerlevelSet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelGet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelTestNodeSet(RFDongle* module, const CmdInfo* rec);
void HZCC_PowerlevelTestNodeGet(RFDongle* module, const CmdInfo* rec);
// For the timer thread: one test frame to the test node; the power level back to normal.
void SendPowerlevelTestFrame(RFDongle* module);
void RestorePowerlevel(RFDongle* module);
