// Z-Wave Plus Info command class: the gateway's answer to other nodes' question about its role
// (serial thread; sent by the quick job worker).
#include "cc/cc.h"
#include "cc/rows.h"

namespace {
enum ZWavePlusInfoCommand : uint8_t { ZWAVEPLUS_INFO_GET = 0x01, ZWAVEPLUS_INFO_REPORT = 0x02 };

// Version 1, role type 0 (central static controller), node type 2, installer and user icon 0x0500.
void HZCC_ZWavePlusInfoGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec,
             {COMMAND_CLASS_ZWAVEPLUS_INFO, ZWAVEPLUS_INFO_REPORT, 0x01, 0x00, 0x02, 0x05, 0x00, 0x05, 0x00});
}

const CcRow kRows[] = {
    {COMMAND_CLASS_ZWAVEPLUS_INFO, ZWAVEPLUS_INFO_GET, 2,
     [](const CcContext& c) { HZCC_ZWavePlusInfoGet(c.module, c.rec); }},
};
}  // namespace

CcRowList ZWavePlusInfoRows() { return RowsOf(kRows); }
