// JSON views of the controller's records: devices with their channels (the "device" list that the
// automation daemon parses), the five virtual devices, interfaces, module ids, response events and
// the firmware object. Views only read records, except where a view notes an effect.
#pragma once

#include <jansson.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "json_api.h"
#include "service_state.h"

#define TAG_API "API_HANDLER"

struct RFDongle;
struct DevInfo;
struct ChInfo;

// A view is built for a real device (0) or, from a real record, for one of the virtual devices.
enum VirtualDeviceKind : int {
  kRealDevice = 0,
  kSwitchAllDevice = 1,
  kSunriseDevice = 2,
  kSunsetDevice = 3,
  kSceneStatusDevice = 4,
  kTimerDevice = 5,
};
// The uid of each kind (index = kind).
constexpr uint16_t VirtualDeviceUid[] = {0, 510, 509, 508, 511, 512};

// The state behind the virtual devices is the service's (service_state.h).

// Channel object. Effects on the record: a PIR channel (functype 14) whose last report is more than
// 5 s old gets its basic value cleared; a channel with a switch-all mode makes its device the
// switch-all target; a colour channel (functype 41) gets its first component mask set to 31.
JsonPtr ConvertChannelToJson(DevInfo* device, ChInfo* channel, int kind);
// Device object with its channels; nothing for a null device. Takes the device's channel lock.
JsonPtr ConvertDeviceToJson(DevInfo* device, const char* homeId, int kind);
// Appends module 1's virtual devices that are shown.
void WriteReportVirtualDevices(RFDongle* module, json_t* array);
// Top-level "device" of `reply`: the devices of uid `uid`, or of every module.
void WriteReportDevice(json_t* reply, uint16_t uid);
void WriteReportAllDevices(json_t* reply);

// Interfaces, module ids, events, firmware.
JsonPtr ConvertZWaveModuleToJson(RFDongle* module);
JsonPtr ConvertInterfaceToJson(RFDongle* module);
// Top-level "iface" and "hw"; reads NVRAM through the platform process and sets gTimerEnable.
void WriteReportInterface(json_t* reply, uint16_t uid);
void WriteReportZWID(json_t* reply, uint16_t uid);
// Appends the module's response events newer than `seq` (all when 0), newest first.
void ConvertEventToJson(json_t* array, RFDongle* module, uint32_t seq);
JsonPtr FirmwareToJson();
JsonPtr SunTimeToJson(int selector);

// A record's text field (at most `max` bytes, up to its NUL) as a JSON string, made valid UTF-8.
json_t* JsonText(const char* field, size_t max);

// The last User Code Report as compact, ASCII-escaped text with sorted keys: {"password": the code
// (absent when empty), "status", "userID"}; "" when it cannot be built. Raised only as event data:
// the text holds a code and is never logged.
std::string UsercodereportToJsonstr();

// "datas" lists of the association, configuration, link and user-code commands (empty arrays when
// the device or channel is missing).
// Members of group `groupId` of the base channel, then {"key", "maxnumber"} when it has a capacity.
JsonPtr GetAssocJsonArray(RFDongle* module, uint16_t uid, uint8_t groupId);
// The digits of the answer to a User Code Get of `userId` as {"key", "code"} (the byte values as
// text), its status into `status`. The answer is the last User Code Report when it is of that user or
// none came since the Get; when a report of another user came in between (a read-out of every code
// runs beside the command), the code and status the channel stored for `userId` (254: unknown).
// Holds a code: goes only into a reply, never into the log.
JsonPtr GetUsercodeJsonArray(RFDongle* module, uint16_t uid, uint8_t userId, uint8_t* status);
// The stored codes of end point `endPoint` as {"userID", "status", "password"}; for a lock's channel
// `control` gets "usernum". Same rule for the log.
JsonPtr GetUsercodeListJson(RFDongle* module, uint16_t uid, uint8_t endPoint, json_t* control);
JsonPtr GetGroupNumberJsonArray(RFDongle* module, uint16_t uid, int count);
// The stored values of the keys in `list` ({"key"} objects; -1 when never reported), or of every
// stored parameter when `list` is null.
JsonPtr GetConfigJsonArray(RFDongle* module, uint16_t uid, uint8_t endPoint, const json_t* list);
JsonPtr GetLinkJsonArray(RFDongle* module, uint16_t uid, const json_t* list);
