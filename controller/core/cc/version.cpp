// Version command class: senders; the reports the device record keeps; the gateway's answers to
// other nodes' questions about its own versions (serial thread; sent by the quick job worker).
#include "cc/version.h"

#include <algorithm>

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "model/device_model.h"
#include "model/records.h"

using ccsend::ToNode;

uint8_t SendZWaveVersionGet(int s, uint16_t gid) { return ToNode(s, gid, {COMMAND_CLASS_VERSION, VERSION_GET}); }
uint8_t SendZWaveGetCCVersion(int s, uint16_t gid, uint8_t commandClass) {
  return ToNode(s, gid, {COMMAND_CLASS_VERSION, VERSION_COMMAND_CLASS_GET, commandClass});
}

namespace {

void HZCC_VersionReport(DevInfo* dev, const CmdInfo* rec) {
  // The JSON views read the versions under the channel-list lock.
  std::lock_guard<std::recursive_mutex> g(dev->channelsLock);
  std::copy(rec->data + 2, rec->data + 2 + sizeof dev->versionInfo, dev->versionInfo);
}

void HZCC_VersionCommandClassReport(DevInfo* dev, const CmdInfo* rec) {
  ChInfoPtr base = GetBaseChannel(dev);
  ValueUpdate u(dev);
  SetCCVersion(base.get(), rec->data[2], rec->data[3]);
}

}  // namespace

// Protocol 4.05, application 1.00, hardware 1, one further firmware target at 0.01.
void HZCC_VersionGet(RFDongle* m, const CmdInfo* rec) {
  AnswerNode(m, rec,
             {COMMAND_CLASS_VERSION, VERSION_REPORT, m->typeLibrary.load(), 0x04, 0x05, 0x01, 0x00, 0x01, 0x01, 0x00,
              0x01});
}

// The versions of the classes the gateway lists in its node information; 0 for any other.
void HZCC_VersionCommandClassGet(RFDongle* m, const CmdInfo* rec) {
  const uint8_t cc = rec->data[2];
  uint8_t version = 0;
  switch (cc) {
    case COMMAND_CLASS_DEVICE_RESET_LOCALLY:
    case COMMAND_CLASS_MANUFACTURER_SPECIFIC:
    case COMMAND_CLASS_SECURITY:
      version = 1;
      break;
    case COMMAND_CLASS_ZWAVEPLUS_INFO:
    case COMMAND_CLASS_VERSION:
      version = 2;
      break;
    default:
      break;
  }
  AnswerNode(m, rec, {COMMAND_CLASS_VERSION, VERSION_COMMAND_CLASS_REPORT, cc, version});
}

namespace {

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
