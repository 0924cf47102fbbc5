// The module's start-up queries, run by the bring-up job, and the removal of a device from the
// model with its associations and parked frames. Messages go to the "DEVICE" tag.
#include "model/device_model.h"

#include "dravonlog.h"
#include "jobs/timer.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "nodes/nodes.h"

namespace {
constexpr const char* kTag = "DEVICE";
}  // namespace

// Each request waits for its response, which the receive dispatch stores in the module record.
void InitZWaveDongle(RFDongle* module) {
  if (!module) return;
  SendZWaveGetControllerCapability(module);
  SendZWaveSerialApiVerCmd(module);
  SendZWaveHomeIDCmd(module);
  SendZWaveGetSucCmd(module);
  SendZWaveModuleVerCmd(module);
  module->typeLibrary = 1;
  SendZWaveGetLibraryType(module);
  if (module->sucid == 0) {
    // No SUC in the network: the gateway takes the role, with SIS function.
    SendZWaveSetSucCmd(module, GetGlobalDeviceID(module->id, module->nodeid), 1, 1);
    SendZWaveGetControllerCapability(module);
    SendZWaveGetSucCmd(module);
  }
}

void RemoveOneDevice(uint16_t gid) {
  RFDongle* module = GetDongleFromGlobalDeviceID(gid);
  if (!module) {
    DRAVON_LOG(6, kTag, "leave %s dongle is NULL. gid:%d\n", __func__, gid);
    return;
  }
  if (GetDeviceIDFromGID(gid) == 0) {
    DRAVON_LOG(6, kTag, "leave %s device nid is 0.\n", __func__);
    return;
  }
  DevInfoPtr device = GetDeviceFromDongle(module, gid);
  if (!device) {
    DRAVON_LOG(6, kTag, "leave %s device is NULL.\n", __func__);
    return;
  }
  const ChInfoPtr base = GetChannelFromDevice(device, 0);
  const bool reachable = IsChannelListen(base.get()) || IsChannelFlirs(base.get());
  RemoveDeviceFromDongle(module, gid);
  RemoveNodeFromAllAssociations(module, gid);
  if (!reachable) CleanWakeupQueue(module, gid);
}
