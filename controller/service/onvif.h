// IP cameras of the camera module: WS-Discovery of cameras on the local network (the discovered
// list), their inclusion by three ONVIF requests and their removal. Network work goes through the
// support library's camera calls (platform/util_ex_camera).
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

#include "model/records.h"
#include "util_ex/clist.h"
#include "util_ex/soap.h"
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
