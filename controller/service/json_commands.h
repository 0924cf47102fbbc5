// The command keywords of the JSON API and what a keyword handler is given (internal to the
// service folder). Handlers are grouped by family in cmd_*.cpp and return the response code.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "link/send_engine.h"
#include "model/event_codes.h"

struct RFDongle;

// One request as the dispatcher has read it.
struct JsonRequest {
  const json_t* control = nullptr;  // the request's "control"
  json_t* reply = nullptr;          // the top-level reply
  json_t* replyControl = nullptr;   // the reply's "control", which gets the result keys
  int32_t uid = 0;                  // as read (0 when missing)
  uint16_t gid = 0;                 // uid & 0xFFFF
  RFDongle* module = nullptr;       // the gid's module when its port is open (or the cameras')
  uint8_t nodeId = 0;
};

using JsonCmdHandler = int (*)(JsonRequest& req);

// What must hold before a keyword counts as matched.
enum class KeywordNeeds : uint8_t { none, uidNotZero, uidNot510, systemModule };

struct JsonKeyword {
  // The handler is taken as a function, so an entry without one does not compile.
  constexpr JsonKeyword(const char* keyword_, KeywordNeeds needs_, int (&handler_)(JsonRequest&))
      : keyword(keyword_), needs(needs_), handler(handler_) {}
  const char* keyword;
  KeywordNeeds needs;
  JsonCmdHandler handler;
};

// The main keywords and the auxiliary controller's, walked only while that controller is present.
extern const JsonKeyword kMainKeywords[];
extern const size_t kMainKeywordCount;
extern const JsonKeyword kSystemKeywords[];
extern const size_t kSystemKeywordCount;

// The entry that matches `keyword` for this request (text equal, precondition holding); null when
// none does.
const JsonKeyword* FindJsonKeyword(const JsonKeyword* table, size_t count, const char* keyword, int32_t uid);

// Answer of a command-class send: 100 when the sender returned 1, else 103.
inline int SendAnswer(uint8_t result) { return result == ZWAVE_SEND_CMD_RESULT_OK ? EVENT_OK : EVENT_TIMEOUT; }

// Device control.
int cmdSwitch(JsonRequest& req);
int cmdSwitch2(JsonRequest& req);
int cmdSwitchColorSet(JsonRequest& req);
int cmdSimpleAVcontrol(JsonRequest& req);
int cmdAllSwitchOn(JsonRequest& req);
int cmdAllSwitchOff(JsonRequest& req);
int cmdAllSwitchSet(JsonRequest& req);
int cmdAllSwitchGet(JsonRequest& req);
int cmdDoorLockOp(JsonRequest& req);
int cmdThermostatFan(JsonRequest& req);
int cmdThermostatMode(JsonRequest& req);
int cmdThermostatTemp(JsonRequest& req);
int cmdCentralSceneSlow(JsonRequest& req);
int cmdCentralSceneSlowGet(JsonRequest& req);
int cmdGetMeter(JsonRequest& req);

// Device reports.
int cmdGetDevice(JsonRequest& req);
int cmdGetAllDevice(JsonRequest& req);
int cmdGetEvent(JsonRequest& req);
int cmdGetInterface(JsonRequest& req);
int cmdGetZWID(JsonRequest& req);
int cmdGetSwitch(JsonRequest& req);
int cmdGetZwVersion(JsonRequest& req);
int cmdPacketWait(JsonRequest& req);
int cmdSetMap(JsonRequest& req);
int cmdSetMainScene(JsonRequest& req);
int cmdSetStatusFlag(JsonRequest& req);
int cmdSetTamperNotify(JsonRequest& req);
int cmdSetLowBattNotify(JsonRequest& req);
int cmdSetCurtainLogic(JsonRequest& req);
int cmdSetFunctionType(JsonRequest& req);
int cmdSetLastBeatTimeUtc(JsonRequest& req);
int cmdSetControlType(JsonRequest& req);
int cmdSetSubversion(JsonRequest& req);
int cmdSaveData(JsonRequest& req);
int cmdGetFw(JsonRequest& req);
int cmdUserDataChange(JsonRequest& req);
int cmdDebug(JsonRequest& req);
int cmdSysDateTime(JsonRequest& req);
int cmdRebootPlatform(JsonRequest& req);

// Virtual devices and sun triggers.
int cmdSunriseTimeSet(JsonRequest& req);
int cmdSunriseTimeGet(JsonRequest& req);
int cmdSunsetTimeSet(JsonRequest& req);
int cmdSunsetTimeGet(JsonRequest& req);
int cmdSunriseTrigTimeSet(JsonRequest& req);
int cmdSunriseTrigTimeGet(JsonRequest& req);
int cmdSunsetTrigTimeSet(JsonRequest& req);
int cmdSunsetTrigTimeGet(JsonRequest& req);
int cmdSunTrigTimeJudge(JsonRequest& req);
int cmdSetSDevNum(JsonRequest& req);
int cmdSetSStaNum(JsonRequest& req);

// Network management.
int cmdInclude(JsonRequest& req);
int cmdExclude(JsonRequest& req);
int cmdAbort(JsonRequest& req);
int cmdZLearn(JsonRequest& req);
int cmdZSetSuc(JsonRequest& req);
int cmdRemoveFailNode(JsonRequest& req);
int cmdIsFailNode(JsonRequest& req);
int cmdZSendNif(JsonRequest& req);
int cmdZReqNif(JsonRequest& req);
int cmdZNetUpdate(JsonRequest& req);
int cmdDeleteReturnRoute(JsonRequest& req);
int cmdZwNoSecure(JsonRequest& req);
int cmdResetHw(JsonRequest& req);

// Association, configuration, scene links and user codes.
int cmdSetAssociate(JsonRequest& req);
int cmdGetAssociate(JsonRequest& req);
int cmdRemoveAssociate(JsonRequest& req);
int cmdMutiChSetAssociate(JsonRequest& req);
int cmdMutiChGetAssociate(JsonRequest& req);
int cmdMutiChRemoveAssociate(JsonRequest& req);
int cmdGetGroupNumber(JsonRequest& req);
int cmdGetAssociation(JsonRequest& req);
int cmdGetConfig(JsonRequest& req);
int cmdSetConfig(JsonRequest& req);
int cmdGetLink(JsonRequest& req);
int cmdLinkNoAction(JsonRequest& req);
int cmdUsercodePut(JsonRequest& req);
int cmdUsercodeSet(JsonRequest& req);
int cmdUsercodeRemove(JsonRequest& req);
int cmdUsercodeGet(JsonRequest& req);
int cmdUsercodeList(JsonRequest& req);
int cmdUsercodeGrab(JsonRequest& req);
int cmdUsercodeNumGet(JsonRequest& req);

// The auxiliary controller (walked only while the system module exists).
int cmdSysLedLogo(JsonRequest& req);
int cmdSysWatchdog(JsonRequest& req);
int cmdSysSound(JsonRequest& req);
int cmdSysLedAround(JsonRequest& req);
int cmdSysLedMisc(JsonRequest& req);
int cmdSysBtnState(JsonRequest& req);
int cmdSysBtn1(JsonRequest& req);
int cmdSysBtn2(JsonRequest& req);
int cmdSysBtn3(JsonRequest& req);
int cmdSysBtnChk(JsonRequest& req);
int cmdSysFuncSwitch(JsonRequest& req);
int cmdSysM0Ver(JsonRequest& req);
int cmdSysBatState(JsonRequest& req);
int cmdSysBatVal(JsonRequest& req);
int cmdSysRtcTime(JsonRequest& req);

// Module memory, NVM and node firmware.
int cmdReadZwMemory(JsonRequest& req);
int cmdWriteZwMemory(JsonRequest& req);
int cmdNvmExtReadLongByte(JsonRequest& req);
int cmdNvmGetId(JsonRequest& req);
int cmdNvmExtReadLongBuffer(JsonRequest& req);
int cmdNvmExtWriteLongBuffer(JsonRequest& req);
int cmdNvmExtWriteToFile(JsonRequest& req);
int cmdNvmToFile(JsonRequest& req);
int cmdNvmFromFile(JsonRequest& req);
int cmdNvmBackup(JsonRequest& req);
int cmdNvmRestore(JsonRequest& req);
int cmdZwFwUpdate(JsonRequest& req);
int cmdSdf(JsonRequest& req);

// Cameras (cmd_camera.cpp). "include", "exclude" and "resethw" hand a camera-module request to
// cmdAddDevice, cmdDelDevice and CameraResetHw.
bool IsCameraModule(const RFDongle* module);
int cmdAddDevice(JsonRequest& req);
int cmdDelDevice(JsonRequest& req);
int CameraResetHw(JsonRequest& req);
int cmdWsList(JsonRequest& req);
int cmdSnapshot(JsonRequest& req);
int cmdVideoClip(JsonRequest& req);
int cmdWsDiscovery(JsonRequest& req);
