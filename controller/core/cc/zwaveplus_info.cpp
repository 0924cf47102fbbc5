// Z-Wave Plus Info command class: the row of other nodes' question about the gateway (its handler
// is still an outside call).
#include "cc/cc.h"
#include "cc/rows.h"
#include "outside.h"

namespace {
enum ZWavePlusInfoCommand : uint8_t { ZWAVEPLUS_INFO_GET = 0x01 };

const CcRow kRows[] = {
    {COMMAND_CLASS_ZWAVEPLUS_INFO, ZWAVEPLUS_INFO_GET, 2,
     [](const CcContext& c) { HZCC_ZWavePlusInfoGet(c.module, c.rec); }},
};
}  // namespace

CcRowList ZWavePlusInfoRows() { return RowsOf(kRows); }
