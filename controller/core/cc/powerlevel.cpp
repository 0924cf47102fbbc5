// Powerlevel command class: the rows of other nodes' power-level questions to the gateway (the
// handlers are still outside calls; the module's answer to a Get is sent by the receive dispatch).
#include "cc/powerlevel.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "model/records.h"
#include "outside.h"

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_SET, 4, [](const CcContext& c) { HZCC_PowerlevelSet(c.module, c.rec); }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_GET, 2,
     [](const CcContext& c) {
       c.module->powerlevelGid = c.rec->gid;
       HZCC_PowerlevelGet(c.module, c.rec);
     }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_TEST_NODE_SET, 6,
     [](const CcContext& c) { HZCC_PowerlevelTestNodeSet(c.module, c.rec); }},
    {COMMAND_CLASS_POWERLEVEL, POWERLEVEL_TEST_NODE_GET, 2,
     [](const CcContext& c) { HZCC_PowerlevelTestNodeGet(c.module, c.rec); }},
};
}  // namespace

CcRowList PowerlevelRows() { return RowsOf(kRows); }
