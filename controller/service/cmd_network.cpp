// Network-management keywords: inclusion, exclusion and learn mode, failed nodes, the SUC role,
// node information frames, network update, return routes and S0 for coming inclusions.
#include <atomic>

#include "base/util.h"
#include "cc/device_reset_locally.h"
#include "cc/manufacturer.h"
#include "cc/s0_crypto.h"
#include "controller.h"
#include "dbus_service.h"
#include "dravonlog.h"
#include "jobs/timer.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "network_control.h"
#include "nodes/nodes.h"
#include "service_state.h"

namespace {

constexpr int kModuleZWave = 1;
constexpr uint8_t kAddNodeStop = 5;
constexpr uint8_t kStaticController = 2;
constexpr uint8_t kBroadcast = 255;
constexpr uint8_t kOk = ZWAVE_SEND_CMD_RESULT_OK;

bool IsZWave(const RFDongle* m) { return m && m->type == kModuleZWave; }

int WrongModule(const JsonRequest& req) {
  DRAVON_LOG(6, TAG_API, "pRFDongle is wrong !!! (%d)\n", req.uid);
  return EVENT_INVALID_UID;
}

// Starts inclusion or exclusion on the whole module; a busy radio also tells listeners to abort.
int StartIncludeOrExclude(JsonRequest& req, int include) {
  const int res = ControlHandlerIncludeOrExclude(req.gid, include);
  if (res == EVENT_RF_BUSY) dravon_dbus_signal_command("abort");
  DongleAddResponseMsg(req.module, EVENT_INCLUDE_EXCLUDE, 0, 0, 0, nullptr);
  return res;
}

// REMOVE_FAILED_NODE_ID for the request's node; the device leaves the registry on success.
bool RemoveFailed(JsonRequest& req) {
  if (SendZWaveDeleteFailDeviceCmd(req.module, req.gid) != kOk) return false;
  RemoveDeviceFromDongle(req.module, req.gid);
  return true;
}

int NodeInfo(JsonRequest& req, bool send) {
  RFDongle* m = req.module;
  if (!m || req.nodeId == 0 || req.nodeId == m->nodeid) return EVENT_INVALID_UID;
  if (req.nodeId != kBroadcast && !GetDeviceFromDongle(m, req.gid)) return EVENT_INVALID_UID;
  if (IsDongleRFBusy(m)) return EVENT_RF_BUSY;
  const uint8_t res = send ? SendZWaveNifCmd(req.gid) : SendZWaveRequestNifCmd(req.gid, 0);
  return res == kOk ? EVENT_OK : EVENT_INTERNAL_ERROR;
}

void QuerySucState(RFDongle* m) {
  SendZWaveGetControllerCapability(m);
  SendZWaveGetSucCmd(m);
}

}  // namespace

int cmdInclude(JsonRequest& req) {
  if (IsCameraModule(req.module)) return cmdAddDevice(req);
  if (!IsZWave(req.module)) return WrongModule(req);
  ctl().inclusion.inandexclude_count = 1;
  if (req.nodeId == 0) return StartIncludeOrExclude(req, 1);
  DongleAddResponseMsg(req.module, EVENT_RF_BUSY, 0, 0, 0, nullptr);
  DRAVON_LOG(3, TAG_API, "Replace One Node. %d\n", req.uid);
  if (!GetBaseChannel(GetDeviceFromDongle(req.module, req.gid))) return EVENT_INVALID_UID;
  req.module->failedNodeGid = req.gid;
  return SendZWaveReplaceFailDeviceCmd(req.module, req.gid) == kOk ? EVENT_OK : EVENT_INTERNAL_ERROR;
}

int cmdExclude(JsonRequest& req) {
  if (IsCameraModule(req.module)) return cmdDelDevice(req);
  if (!IsZWave(req.module)) return WrongModule(req);
  ctl().inclusion.inandexclude_count = 1;
  if (req.nodeId == 0) return StartIncludeOrExclude(req, 0);
  DRAVON_LOG(3, TAG_API, "Remove One Node. %d\n", req.uid);
  return RemoveFailed(req) ? EVENT_OK : EVENT_INTERNAL_ERROR;
}

int cmdAbort(JsonRequest& req) {
  ctl().inclusion.inandexclude_count = 0;
  RFDongle* m = req.module;
  if (!m) return EVENT_OK;
  if (m->learnnodestatus) {
    m->learnnodestatus = 0;
    SendZWaveStartLearnCmd(m, 0);
  } else {
    SendZWaveBindDeviceCmd(m, kAddNodeStop);
  }
  m->isnetworkchanging = 0;
  return EVENT_OK;
}

int cmdZLearn(JsonRequest& req) { return ControlHandlerLearn(req.gid, 1); }

int cmdZSetSuc(JsonRequest& req) {
  RFDongle* m = req.module;
  if (!m) return EVENT_INVALID_UID;
  if (req.nodeId == 0) {
    const uint8_t suc = m->sucid;
    if (suc == 0) return EVENT_OK;
    SendZWaveSetSucCmd(m, GetGlobalDeviceID(m->id, suc), 0, 0);
    QuerySucState(m);
    return EVENT_OK;
  }
  DevInfoPtr d = GetDeviceFromDongle(m, req.gid);
  ChInfoPtr base = GetBaseChannel(d);
  if (req.nodeId != m->nodeid && !(base && ReadLocked(*d, base->basicClass) == kStaticController))
    return EVENT_INVALID_UID;
  SendZWaveSetSucCmd(m, req.gid, 1, 1);
  QuerySucState(m);
  return EVENT_OK;
}

int cmdRemoveFailNode(JsonRequest& req) {
  DRAVON_LOG(3, TAG_API, "Remove fail  Node. %d\n", req.uid);
  if (!req.module) return EVENT_INVALID_UID;
  if (RemoveFailed(req)) {
    DRAVON_LOG(3, TAG_API, "2  Remove fail  Node. success %d\n", req.uid);
    DongleAddResponseMsg(req.module, EVENT_DEVICE_REMOVED, req.gid, 0, 0, nullptr);
    return EVENT_OK;
  }
  SendZWaveManufacturerGet(1, req.gid);
  if (RemoveFailed(req)) {
    DongleAddResponseMsg(req.module, EVENT_DEVICE_REMOVED, req.gid, 0, 0, nullptr);
    DRAVON_LOG(3, TAG_API, "Remove fail  Node. success %d\n", req.uid);
    return EVENT_OK;
  }
  DongleAddResponseMsg(req.module, EVENT_INTERNAL_ERROR, req.gid, 0, 0, nullptr);
  DRAVON_LOG(3, TAG_API, "Remove fail  Node. fail %d\n", req.uid);
  return EVENT_INTERNAL_ERROR;
}

int cmdIsFailNode(JsonRequest& req) {
  RFDongle* m = req.module;
  if (!m) return EVENT_INVALID_UID;
  m->failedNodeAnswer = -1;
  const bool answered = SendZWaveIsFailDeviceCmd(m, req.gid) == kOk;
  if (answered && m->failedNodeAnswer > 0) {
    DRAVON_LOG(3, TAG_API, "IS fail device %d\n", req.uid);
    return EVENT_OK;
  }
  DRAVON_LOG(3, TAG_API, "Not fail device %d\n", req.uid);
  return EVENT_INTERNAL_ERROR;
}

int cmdZSendNif(JsonRequest& req) { return NodeInfo(req, true); }
int cmdZReqNif(JsonRequest& req) { return NodeInfo(req, false); }

int cmdZNetUpdate(JsonRequest& req) {
  if (IsDongleRFBusy(req.module)) return EVENT_RF_BUSY;
  DRAVON_LOG(3, TAG_API, "Start Network Update");
  JobZWaveNetworkUpdate();
  DRAVON_LOG(3, TAG_API, "Stop Network Update");
  return EVENT_OK;
}

int cmdDeleteReturnRoute(JsonRequest& req) {
  const uint8_t ret = req.module ? SendZWaveDeleteReturnRouteCmd(req.module, req.nodeId)
                                 : static_cast<uint8_t>(ZWAVE_SEND_CMD_RESULT_TIMEOUT);
  DRAVON_LOG(3, TAG_API, " !!!!!!!!!!!!!!!   ret= %d\n", ret);
  return ret;
}

int cmdZwNoSecure(JsonRequest& req) {
  RFDongle* m = req.module;
  if (!m) return EVENT_OK;
  const int32_t val = CommonGetJsonInt(req.control, "val", -1);
  if (val == -1)
    json_object_set_new(req.replyControl, "val", json_integer(m->isNosecure));
  else
    m->isNosecure = val == 1 ? 1 : 0;
  return EVENT_OK;
}

// The configuration lock (NVRAM "enablelock") as last read by "resethw".
std::atomic<int> gEnableLock{0};

int cmdResetHw(JsonRequest& req) {
  const auto lock = dravon_dbus_get_nvram_text("enablelock");
  gEnableLock = lock ? MyAtoI(lock->c_str(), 0) : 0;
  if (gEnableLock == 1) return EVENT_OK;
  RFDongle* m = req.module;
  if (IsCameraModule(m)) return CameraResetHw(req);
  if (!IsZWave(m)) {
    DRAVON_LOG(6, TAG_API, "dongleID isn't ONVIF_DONGLE_ID !!! (%d)\n", m ? m->id : 0);
    return EVENT_INVALID_UID;
  }
  if (m->isonothernetwork == 1) {
    const uint8_t suc = m->sucid, own = m->nodeid;
    uint8_t to = 0;
    if (suc == 0)
      to = m->lifelineNodeId ? m->lifelineNodeId : 1;
    else if (suc != own)
      to = suc;
    if (to) SendZWaveResetLocally(1, GetGlobalDeviceID(m->id, to));
  }
  ResetRFDongle(m);
  SendZWaveAppNodeInfoCmd(m);
  SendZWaveSetDefault(m);
  InitZWaveDongle(m);
  CreateNewNetworkKey(m);
  UpdateAuthAndEncKey(m);
  svc().views.gSwitchAllGid = 0;
  DongleAddResponseMsg(m, EVENT_DEVICE_REMOVED, 0, 0, 0, nullptr);
  return EVENT_OK;
}
