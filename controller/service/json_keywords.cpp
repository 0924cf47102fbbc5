// The keyword table of the JSON command API: every keyword with its precondition and its handler.
#include <cstring>

#include "json_commands.h"

namespace {
constexpr KeywordNeeds none = KeywordNeeds::none;
constexpr KeywordNeeds uid0 = KeywordNeeds::uidNotZero;
constexpr KeywordNeeds uid510 = KeywordNeeds::uidNot510;
constexpr KeywordNeeds sys = KeywordNeeds::systemModule;
}  // namespace

const JsonKeyword kMainKeywords[] = {
    // Device control.
    {"switch", uid0, cmdSwitch},
    {"switch2", uid0, cmdSwitch2},
    {"switch_color_set", uid0, cmdSwitchColorSet},
    {"simpleAVcontrol", uid0, cmdSimpleAVcontrol},
    {"all_switch_on", uid0, cmdAllSwitchOn},
    {"all_switch_off", uid0, cmdAllSwitchOff},
    {"all_switch_set", uid0, cmdAllSwitchSet},
    {"all_switch_get", uid0, cmdAllSwitchGet},
    {"doorlockop", none, cmdDoorLockOp},
    {"thermostatfan", none, cmdThermostatFan},
    {"thermostatmode", none, cmdThermostatMode},
    {"thermostattemp", none, cmdThermostatTemp},
    {"CentralSceneSlow", uid0, cmdCentralSceneSlow},
    {"CentralSceneSlowget", uid0, cmdCentralSceneSlowGet},
    {"getmeter", none, cmdGetMeter},
    // Network management.
    {"include", none, cmdInclude},
    {"exclude", none, cmdExclude},
    {"abort", none, cmdAbort},
    {"zlearn", none, cmdZLearn},
    {"zsetsuc", none, cmdZSetSuc},
    {"removefailnode", none, cmdRemoveFailNode},
    {"isfailnode", none, cmdIsFailNode},
    {"resethw", none, cmdResetHw},
    {"zsendnif", none, cmdZSendNif},
    {"zreqnif", none, cmdZReqNif},
    {"znetupdate", none, cmdZNetUpdate},
    {"delete_return_route", none, cmdDeleteReturnRoute},
    {"zwnosecure", none, cmdZwNoSecure},
    // Module memory, NVM and node firmware.
    {"readzwmemory", none, cmdReadZwMemory},
    {"writezwmemory", none, cmdWriteZwMemory},
    {"NVM_ext_read_long_byte", none, cmdNvmExtReadLongByte},
    {"NVM_get_id", none, cmdNvmGetId},
    {"NVM_ext_read_long_buffer", none, cmdNvmExtReadLongBuffer},
    {"NVM_ext_write_long_buffer", none, cmdNvmExtWriteLongBuffer},
    {"NVM_ext_write_to_file", none, cmdNvmExtWriteToFile},
    {"nvmtofile", none, cmdNvmToFile},
    {"nvmfromfile", none, cmdNvmFromFile},
    {"nvmbackup", none, cmdNvmBackup},
    {"nvmrestore", none, cmdNvmRestore},
    {"zwfwupdate", uid0, cmdZwFwUpdate},
    {"sdf", none, cmdSdf},
    // Association, configuration and user codes.
    {"setassociate", uid510, cmdSetAssociate},
    {"getassociate", uid510, cmdGetAssociate},
    {"removeassociate", none, cmdRemoveAssociate},
    {"mutichsetassociate", uid510, cmdMutiChSetAssociate},
    {"mutichgetassociate", uid510, cmdMutiChGetAssociate},
    {"mutichremoveassociate", none, cmdMutiChRemoveAssociate},
    {"getgroupnumber", uid510, cmdGetGroupNumber},
    {"getassociation", uid0, cmdGetAssociation},
    {"getconfig", uid510, cmdGetConfig},
    {"setconfig", none, cmdSetConfig},
    {"getlink", none, cmdGetLink},
    {"addlink", none, cmdLinkNoAction},
    {"rmlink", none, cmdLinkNoAction},
    {"usercodeput", uid0, cmdUsercodePut},
    {"usercodeset", uid0, cmdUsercodeSet},
    {"usercoderemove", uid0, cmdUsercodeRemove},
    {"usercodeget", uid0, cmdUsercodeGet},
    {"usercodelist", uid0, cmdUsercodeList},
    {"usercodegrab", uid0, cmdUsercodeGrab},
    {"usercodenumget", uid0, cmdUsercodeNumGet},
    // Reports, refreshes and record settings.
    {"getevent", none, cmdGetEvent},
    {"getinterface", none, cmdGetInterface},
    {"getZWID", none, cmdGetZWID},
    {"getdevice", none, cmdGetDevice},
    {"get_all_device", none, cmdGetAllDevice},
    {"getswitch", uid0, cmdGetSwitch},
    {"getzwversion", uid0, cmdGetZwVersion},
    {"packetwait", none, cmdPacketWait},
    {"setmap", none, cmdSetMap},
    {"setmainscene", none, cmdSetMainScene},
    {"setstatusflag", none, cmdSetStatusFlag},
    {"settampernotify", none, cmdSetTamperNotify},
    {"setlowbattnotify", none, cmdSetLowBattNotify},
    {"setcurtain_logic", none, cmdSetCurtainLogic},
    {"Setfunctiontype", none, cmdSetFunctionType},
    {"Setlastbeattime_utc", none, cmdSetLastBeatTimeUtc},
    {"Setcontroltype", none, cmdSetControlType},
    {"Setsubversion", none, cmdSetSubversion},
    {"savedata", none, cmdSaveData},
    {"getfw", none, cmdGetFw},
    {"userdatachange", none, cmdUserDataChange},
    {"debug", none, cmdDebug},
    {"sysdatetime", none, cmdSysDateTime},
    {"rebootplatform", uid0, cmdRebootPlatform},
    // Cameras.
    {"adddevice", none, cmdAddDevice},
    {"deldevice", none, cmdDelDevice},
    {"snapshot", none, cmdSnapshot},
    {"videoclip", none, cmdVideoClip},
    {"wslist", none, cmdWsList},
    {"wsdiscovery", none, cmdWsDiscovery},
    // Virtual devices, sun triggers, scene status.
    {"sunrise_time_set", uid0, cmdSunriseTimeSet},
    {"sunrise_time_get", uid0, cmdSunriseTimeGet},
    {"sunset_time_set", uid0, cmdSunsetTimeSet},
    {"sunset_time_get", uid0, cmdSunsetTimeGet},
    {"sunrise_trig_time_set", uid0, cmdSunriseTrigTimeSet},
    {"sunrise_trig_time_get", uid0, cmdSunriseTrigTimeGet},
    {"sunset_trig_time_set", uid0, cmdSunsetTrigTimeSet},
    {"sunset_trig_time_get", uid0, cmdSunsetTrigTimeGet},
    {"sunrise_set_trig_time_judge", uid0, cmdSunTrigTimeJudge},
    {"set_s_dev_num", uid0, cmdSetSDevNum},
    {"set_s_sta_num", uid0, cmdSetSStaNum},
};
const size_t kMainKeywordCount = sizeof kMainKeywords / sizeof kMainKeywords[0];

const JsonKeyword kSystemKeywords[] = {
    {"sysledlogo", sys, cmdSysLedLogo},
    {"syswatchdog", sys, cmdSysWatchdog},
    {"syssound", sys, cmdSysSound},
    {"sysledaround", sys, cmdSysLedAround},
    {"sysledmisc", sys, cmdSysLedMisc},
    {"sysbtnstate", sys, cmdSysBtnState},
    {"sysbtn1", sys, cmdSysBtn1},
    {"sysbtn2", sys, cmdSysBtn2},
    {"sysbtn3", sys, cmdSysBtn3},
    {"sysbtnchk", sys, cmdSysBtnChk},
    {"sysfuncswitch", sys, cmdSysFuncSwitch},
    {"sysm0ver", sys, cmdSysM0Ver},
    {"sysbatstate", sys, cmdSysBatState},
    {"sysbatval", sys, cmdSysBatVal},
    {"sysrtctime", sys, cmdSysRtcTime},
};
const size_t kSystemKeywordCount = sizeof kSystemKeywords / sizeof kSystemKeywords[0];

const JsonKeyword* FindJsonKeyword(const JsonKeyword* table, size_t count, const char* keyword, int32_t uid) {
  for (size_t i = 0; i < count; ++i) {
    const JsonKeyword& k = table[i];
    if (strcmp(k.keyword, keyword) != 0) continue;
    if (k.needs == KeywordNeeds::uidNotZero && uid == 0) return nullptr;
    if (k.needs == KeywordNeeds::uidNot510 && uid == 510) return nullptr;
    return &k;
  }
  return nullptr;
}
