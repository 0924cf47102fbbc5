// Camera keywords: adding and removing cameras on the camera module, its reset, snapshots and
// clips ("snapshot", "videoclip"), and WS-Discovery ("wslist", "wsdiscovery"). "include", "exclude" and "resethw" reach here from the network
// keywords when the request's module is the camera module. All run on the listener thread.
#include <string>

#include "base/util.h"
#include "db/data_manager.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/send_engine.h"
#include "model/records.h"
#include "onvif.h"

namespace {

constexpr int kModuleCamera = 11;
// "videoclip" durations above this (compared unsigned, so negatives too) become kClipDefaultSeconds.
constexpr uint32_t kClipMaxSeconds = 600;
constexpr int32_t kClipDefaultSeconds = 10;
// "wsdiscovery" waits this long so that most answers are in when it replies.
constexpr int kDiscoveryWaitMs = 1500;

// The request's module when it is the camera module; else the refusal is logged.
RFDongle* CameraModule(const JsonRequest& req) {
  if (IsCameraModule(req.module)) return req.module;
  DRAVON_LOG(6, TAG_API, "pRFDongle is wrong !!! (%d)\n", req.uid);
  return nullptr;
}

}  // namespace

bool IsCameraModule(const RFDongle* m) { return m && m->type == kModuleCamera; }

int cmdAddDevice(JsonRequest& req) {
  RFDongle* m = CameraModule(req);
  if (!m) return EVENT_INVALID_UID;
  const char* user = CommonGetJsonString(req.control, "userID");
  const char* password = CommonGetJsonString(req.control, "password");
  const char* url = CommonGetJsonString(req.control, "url");
  std::string built;
  if (!url) {
    built = OnvifServiceUrl(CommonGetJsonString(req.control, "ip"), CommonGetJsonInt(req.control, "port", 0));
    if (!built.empty()) url = built.c_str();
  }
  return onvif_cmd_include(m, url, user, password);
}

int cmdDelDevice(JsonRequest& req) {
  RFDongle* m = CameraModule(req);
  if (!m) return EVENT_INVALID_UID;
  if (req.nodeId == 0) {
    DRAVON_LOG(6, TAG_API, "pRFDongle is wrong !!! (%d)\n", req.uid);
    return EVENT_INVALID_UID;
  }
  return onvif_cmd_exclude(m, req.gid);
}

int CameraResetHw(JsonRequest& req) {
  RFDongle* m = req.module;
  ResetRFDongle(m);
  DataManagerSave(0);
  DongleAddResponseMsg(m, EVENT_DEVICE_REMOVED, req.gid, 0, 0, nullptr);
  return EVENT_OK;
}

int cmdWsList(JsonRequest& req) {
  if (!CameraModule(req)) return EVENT_INVALID_UID;
  ws_entry_2json(req.reply, CommonGetJsonInt(req.control, "val", 1));
  return EVENT_OK;
}

int cmdWsDiscovery(JsonRequest& req) {
  if (!CameraModule(req)) return EVENT_INVALID_UID;
  ws_devices_refresh();
  DV_Sleep(kDiscoveryWaitMs);
  return EVENT_OK;
}

int cmdSnapshot(JsonRequest& req) {
  RFDongle* m = CameraModule(req);
  if (!m) return EVENT_INVALID_UID;
  return onvif_cmd_snapshot(m, req.gid, CommonGetJsonString(req.control, "url"),
                            CommonGetJsonInt(req.control, "nosave", 0));
}

int cmdVideoClip(JsonRequest& req) {
  RFDongle* m = CameraModule(req);
  if (!m) return EVENT_INVALID_UID;
  uint32_t duration = static_cast<uint32_t>(CommonGetJsonInt(req.control, "duration", kClipDefaultSeconds));
  if (duration > kClipMaxSeconds) duration = kClipDefaultSeconds;
  return onvif_cmd_videoclip(m, req.gid, CommonGetJsonString(req.control, "url"), duration);
}
