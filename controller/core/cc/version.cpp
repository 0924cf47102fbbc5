// Version command class: senders; the reports the device record keeps; the rows of other nodes'
// questions about the gateway's versions (the handlers are still outside calls).
#include "cc/version.h"

#include <algorithm>

#include "cc/cc.h"
#include "cc/rows.h"
#include "model/device_model.h"
#include "model/records.h"
#include "outside.h"

using ccsend::ToNode;

uint8_t SendZWaveVersionGet(int s, uint16_t gid) { return ToNode(s, gid, {COMMAND_CLASS_VERSION, VERSION_GET}); }
uint8_t SendZWaveGetCCVersion(int s, uint16_t gid, uint8_t commandClass) {
  return ToNode(s, gid, {COMMAND_CLASS_VERSION, VERSION_COMMAND_CLASS_GET, commandClass});
}

namespace {

void HZCC_VersionReport(DevInfo* dev, const CmdInfo* rec) {
  std::copy(rec->data + 2, rec->data + 2 + sizeof dev->versionInfo, dev->versionInfo);
}

void HZCC_VersionCommandClassReport(DevInfo* dev, const CmdInfo* rec) {
  SetCCVersion(GetBaseChannel(dev).get(), rec->data[2], rec->data[3]);
}

const CcRow kRows[] = {
    {COMMAND_CLASS_VERSION, VERSION_GET, 2, [](const CcContext& c) { HZCC_VersionGet(c.module, c.rec); }},
    {COMMAND_CLASS_VERSION, VERSION_REPORT, 7, [](const CcContext& c) { HZCC_VersionReport(c.dev, c.rec); }},
    {COMMAND_CLASS_VERSION, VERSION_COMMAND_CLASS_GET, 3,
     [](const CcContext& c) { HZCC_VersionCommandClassGet(c.module, c.rec); }},
    {COMMAND_CLASS_VERSION, VERSION_COMMAND_CLASS_REPORT, 4,
     [](const CcContext& c) { HZCC_VersionCommandClassReport(c.dev, c.rec); }},
};

}  // namespace

CcRowList VersionRows() { return RowsOf(kRows); }
