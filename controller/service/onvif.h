// IP cameras of the camera module: WS-Discovery of cameras on the local network (the discovered
// list), their inclusion by three ONVIF requests and their removal. Network work goes through the
// support library's camera calls (platform/util_ex_camera).
#pragma once

#include <jansson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/records.h"
#include "util_ex/clist.h"
#include "util_ex/soap.h"
#include "util_ex/transfer.h"
#include "util_ex/wsdiscovery.h"

// One device found by WS-Discovery.
struct ws_entry : clist_item {
  uint32_t kind = 0;  // kWsKindOnvif when its scopes name "onvif", else kWsKindOther
  char url[128] = {};
  char types[64] = {};
  char version[16] = {};
};
constexpr uint32_t kWsKindOnvif = 1;
constexpr uint32_t kWsKindOther = 2;
// Entries beyond this many are logged and dropped until the next refresh.
constexpr size_t kWsListCap = 64;

// Start-up and shut-down (the core calls them through its hooks). onvif_init opens WS-Discovery
// once and returns its handle (none when the socket could not be opened); onvif_close stops it and
// empties the discovered list.
wsdiscovery* onvif_init();
void onvif_close();

// The discovered list. Each takes the list's lock; callbacks (receive thread) and JSON commands
// (listener thread) meet there.
void ws_device_add(soap_element* body);
void ws_devices_refresh();
json_t* ws_entry_2json(json_t* reply, int mask);
void ws_entry_print_ex();

// Include and exclude on the camera module (listener thread; include blocks for its three requests).
int onvif_cmd_include(RFDongle* module, const char* url, const char* user, const char* password);
int onvif_cmd_exclude(RFDongle* module, uint16_t uid);
// The camera device of `module` whose record's url is `url`, or none.
DevInfoPtr GetDeviceWithUrl(RFDongle* module, const char* url);

// The three include requests on a record: 0 when the camera answered, -1 otherwise. GetHostname
// hands the name back.
int onvif_act_GetCapabilities(OnvifConnection* conn);
int onvif_act_GetHostname(OnvifConnection* conn, std::string* name);
int onvif_act_GetProfiles(OnvifConnection* conn);

// What the three requests take from an answer's Body: the device and media addresses (http or
// https only, cut to their fields), the host name (-1 without one), the first profile's token.
void OnvifTakeCapabilities(soap_element* body, OnvifConnection* conn);
int OnvifTakeHostname(soap_element* body, std::string* name);
void OnvifTakeProfiles(soap_element* body, OnvifConnection* conn);

// The service address "adddevice" builds from an ip and a port ("" without an ip).
std::string OnvifServiceUrl(const char* ip, int32_t port);

// Snapshots and video clips. The two URI requests (always with the record's user and password):
// 0 with the camera's address in `uri` when it answered with an address of the right scheme (http
// or https for snapshots, rtsp for streams), -1 otherwise.
int onvif_act_GetSnapshotUri(const OnvifConnection* conn, std::string* uri);
int onvif_act_GetStreamUri(const OnvifConnection* conn, std::string* uri);

// "snapshot" on a camera device of module `m`: 102 without device, base channel or camera record,
// 105 when the picture or its upload failed, 100 otherwise. Runs on the caller's thread.
int onvif_cmd_snapshot(RFDongle* m, uint16_t gid, const char* upload_url, int nosave);
// 0 picture (and upload) done, 1 picture or upload failed, -1 no record.
int onvif_snapshot_handler(uint16_t gid, const OnvifConnection* conn, const char* upload_url, int nosave);
// Fetches the picture into the files of the snapshot table; `file` names the one to upload. 0 or -1.
int SnapShot(uint16_t gid, const char* uri, const char* user, const char* pass, std::string* file, int nosave);

// One clip: the task owns its texts and the camera's whole password.
struct VideoClipTask {
  uint16_t gid = 0;
  std::string streamUri;  // empty: the camera gave none
  std::string uploadUrl;  // empty: no upload
  char user[16] = {};
  char pass[48] = {};
  uint32_t duration = 0;  // seconds
};
// "videoclip": 102 without device, base channel or camera record, 105 when no task could be made,
// 100 once the clip's thread runs (it records, stores and uploads; its failures are only logged).
int onvif_cmd_videoclip(RFDongle* m, uint16_t gid, const char* upload_url, uint32_t duration);
int onvif_videoclip_handler(uint16_t gid, const OnvifConnection* conn, const char* upload_url, uint32_t duration);
void videoclip_thread_handler(std::unique_ptr<VideoClipTask> task);
// Records into the files of the clip table; `file` names this clip's own recording, to upload (the
// caller removes it afterwards). 0 or -1.
int videoclip_record_file(uint16_t gid, const char* stream, const char* user, const char* pass, std::string* file,
                          uint32_t duration);

// Whether the SD card is there: "/media/mmcblk0p1" under the root is readable.
bool OnvifSdCardPresent();

// Seams of the tests: the recorder of clips (none: http_request) and a call when a clip thread ends
// (with the task and 0 on success, -1 otherwise), made on that thread.
using ClipRecorder = std::function<int(const http_req&)>;
void SetClipRecorder(ClipRecorder recorder);
using ClipDoneHook = std::function<void(const VideoClipTask&, int result)>;
void SetClipDoneHook(ClipDoneHook hook);
