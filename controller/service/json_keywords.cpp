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
    {"readzwmemory", none, nullptr},
    {"writezwmemory", none, nullptr},
    {"NVM_ext_read_long_byte", none, nullptr},
    {"NVM_get_id", none, nullptr},
    {"NVM_ext_read_long_buffer", none, nullptr},
    {"NVM_ext_write_long_buffer", none, nullptr},
    {"NVM_ext_write_to_file", none, nullptr},
    {"nvmtofile", none, nullptr},
    {"nvmfromfile", none, nullptr},
    {"nvmbackup", none, nullptr},
    {"nvmrestore", none, nullptr},
    {"zwfwupdate", uid0, nullptr},
    {"sdf", none, nullptr},
    // Association, configuration and user codes.
    {"setassociate", uid510, nullptr},
    {"getassociate", uid510, nullptr},
    {"removeassociate", none, nullptr},
    {"mutichsetassociate", uid510, nullptr},
    {"mutichgetassociate", uid510, nullptr},
    {"mutichremoveassociate", none, nullptr},
    {"getgroupnumber", uid510, nullptr},
    {"getassociation", uid0, nullptr},
    {"getconfig", uid510, nullptr},
    {"setconfig", none, nullptr},
    {"getlink", none, nullptr},
    {"addlink", none, nullptr},
    {"rmlink", none, nullptr},
    {"usercodeput", uid0, nullptr},
    {"usercodeset", uid0, nullptr},
    {"usercoderemove", uid0, nullptr},
    {"usercodeget", uid0, nullptr},
    {"usercodelist", uid0, nullptr},
    {"usercodegrab", uid0, nullptr},
    {"usercodenumget", uid0, nullptr},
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
    {"snapshot", none, nullptr},
    {"videoclip", none, nullptr},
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
    {"sysledlogo", sys, nullptr},    {"syswatchdog", sys, nullptr}, {"syssound", sys, nullptr},
    {"sysledaround", sys, nullptr},  {"sysledmisc", sys, nullptr},  {"sysbtnstate", sys, nullptr},
    {"sysbtn1", sys, nullptr},       {"sysbtn2", sys, nullptr},     {"sysbtn3", sys, nullptr},
    {"sysbtnchk", sys, nullptr},     {"sysfuncswitch", sys, nullptr}, {"sysm0ver", sys, nullptr},
    {"sysbatstate", sys, nullptr},   {"sysbatval", sys, nullptr},   {"sysrtctime", sys, nullptr},
};
const size_t kSystemKeywordCount = sizeof kSystemKeywords / sizeof kSystemKeywords[0];

const JsonKeyword* FindJsonKeyword(const JsonKeyword* table, size_t count, const char* keyword, int32_t uid) {
  for (size_t i = 0; i < count; ++i) {
    const JsonKeyword& k = table[i];
    if (strcmp(k.keyword, keyword) != 0) continue;
    if (!k.handler) return nullptr;
    if (k.needs == KeywordNeeds::uidNotZero && uid == 0) return nullptr;
    if (k.needs == KeywordNeeds::uidNot510 && uid == 510) return nullptr;
    return &k;
  }
  return nullptr;
}
