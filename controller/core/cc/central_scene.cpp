// Central Scene command class: senders, and the scene notification that becomes the value of a
// scene button or keypad, or the mask of the next Basic Set of a button.
#include "cc/central_scene.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "cc/status_change.h"
#include "cc/switch_products.h"
#include "controller.h"
#include "dravonlog.h"
#include "model/event_codes.h"
#include "model/records.h"

using ccsend::ToNode;
using namespace switch_products;

uint8_t SendZWavecentralSceneConfigurationsetV3(int s, uint16_t gid, uint8_t settings) {
  return ToNode(s, gid, {COMMAND_CLASS_CENTRAL_SCENE, CENTRAL_SCENE_CONFIGURATION_SET, settings});
}
uint8_t SendZWavecentralSceneConfigurationgetV3(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_CENTRAL_SCENE, CENTRAL_SCENE_CONFIGURATION_GET});
}

namespace {

void HZCC_CentralSceneReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t value = static_cast<uint8_t>(rec->data[4] * 10 + (rec->data[3] & 7));
  const uint32_t code = dev->globalProductCode;
  DRAVON_LOG(4, TAG_CORE, "1 CentralSceneReport %ld \n", static_cast<long>(code));
  ValueUpdate u(dev);
  if (IsSceneButton(code)) {
    DRAVON_LOG(4, TAG_CORE, "2 CentralSceneReport  \n");
    if (ChInfoPtr base = GetBaseChannel(dev)) base->basicValue = value;
    u.Raise(EVENT_STATUS_UPDATE, 0);
  } else if (code == kButton) {
    auto& mask = ctl().switches.basicSetMask;
    if (value == 13) {
      mask = 0;
    } else if (value == 10) {
      mask = 255;
    } else if (value == 14) {
      mask = 103;
      if (ChInfoPtr base = GetBaseChannel(dev)) {
        base->basicValue = 103;
        u.Raise(EVENT_STATUS_UPDATE, base->chid);
      }
    }
  } else if (code == kKeypad) {
    DRAVON_LOG(4, TAG_CORE, "2 CentralSceneReport  \n");
    if (ChInfoPtr ch1 = GetChannelFromDevice(dev, 1)) {
      ch1->basicValue = value;
      ch1->sensorValue = value;
      u.Raise(EVENT_STATUS_UPDATE, 1);
    }
  }
}

const CcRow kRows[] = {
    {COMMAND_CLASS_CENTRAL_SCENE, CENTRAL_SCENE_NOTIFICATION, 5,
     [](const CcContext& c) { HZCC_CentralSceneReport(c.dev, c.rec); }},
};

}  // namespace

CcRowList CentralSceneRows() { return RowsOf(kRows); }
