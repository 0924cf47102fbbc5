// Keyword handlers of "network.cgi", grouped by family; each prints its output and returns 1 for
// success.
#pragma once

#include <httpd.h>

namespace dravon::webapi {

// Daemon relays (relay_keywords.cpp).
int zwaveJson(request_rec* r, const char* value);
int zwaveCommand(request_rec* r, const char* value);
int jsonGetTitles(request_rec* r, const char* value);
int jsonGetGroup(request_rec* r, const char* value);
int jsonGetAll(request_rec* r, const char* value);
int jsonSetAll(request_rec* r, const char* value);
// The settings summary (summary_keyword.cpp).
int jsonGetUpdate(request_rec* r, const char* value);

// Automation settings (automation_keywords.cpp).
int jsonDel(request_rec* r, const char* value);
int jsonRename(request_rec* r, const char* value);
int jsonGetEvent(request_rec* r, const char* value);
int jsonGetMacroEvent(request_rec* r, const char* value);
int doScene(request_rec* r, const char* value);
int doSceneMode(request_rec* r, const char* value);
int getDoSceneMode(request_rec* r, const char* value);
int setDST(request_rec* r, const char* value);
int getDST(request_rec* r, const char* value);
int setSavingTime(request_rec* r, const char* value);
int getSavingTime(request_rec* r, const char* value);
int enableAstClock(request_rec* r, const char* value);
int getEnableAstClock(request_rec* r, const char* value);
int setAstClockLon(request_rec* r, const char* value);
int getAstClockLon(request_rec* r, const char* value);
int setAstClockLat(request_rec* r, const char* value);
int getAstClockLat(request_rec* r, const char* value);
int enableSwitchAll(request_rec* r, const char* value);
int enableTimer(request_rec* r, const char* value);
int enableLock(request_rec* r, const char* value);
int getEnableLock(request_rec* r, const char* value);
int p2pReconnect(request_rec* r, const char* value);
int getP2pReconnect(request_rec* r, const char* value);
int jsonSetUserData(request_rec* r, const char* value);
int jsonGetUserData(request_rec* r, const char* value);
int jsonSetCheckbox(request_rec* r, const char* value);
int jsonGetCheckbox(request_rec* r, const char* value);
int jsonSetCheckbox2(request_rec* r, const char* value);
int jsonGetCheckbox2(request_rec* r, const char* value);
int removeAppConfig(request_rec* r, const char* value);
int backupAppConfig(request_rec* r, const char* value);
int restoreAppConfig(request_rec* r, const char* value);
int restoreAppConfig2(request_rec* r, const char* value);

// Wi-Fi (wifi_keywords.cpp).
int wifiScan(request_rec* r, const char* value);
int getSsidList(request_rec* r, const char* value);
int setWifiMode(request_rec* r, const char* value);
int getWifiMode(request_rec* r, const char* value);
int setApSsid(request_rec* r, const char* value);
int getApSsid(request_rec* r, const char* value);
int setStaSsid(request_rec* r, const char* value);
int getStaSsid(request_rec* r, const char* value);
int setApPwd(request_rec* r, const char* value);
int getApPwd(request_rec* r, const char* value);
int setStaPwd(request_rec* r, const char* value);
int getStaPwd(request_rec* r, const char* value);
int staLinkStatus(request_rec* r, const char* value);
int setWifiCountryRegion(request_rec* r, const char* value);
int getWifiCountryRegion(request_rec* r, const char* value);
int wifiCommit(request_rec* r, const char* value);
int wifiCarrier(request_rec* r, const char* value);
int getWifiApMd5(request_rec* r, const char* value);
int getWifiStaMd5(request_rec* r, const char* value);

// WAN, PPPoE, NTP and time zone (wan_keywords.cpp).
int getConnectMode(request_rec* r, const char* value);
int getIp(request_rec* r, const char* value);
int getGateway(request_rec* r, const char* value);
int getNetmask(request_rec* r, const char* value);
int getDnsServer(request_rec* r, const char* value);
int setConnectMode(request_rec* r, const char* value);
int setStaticIp(request_rec* r, const char* value);
int setGateway(request_rec* r, const char* value);
int setNetmask(request_rec* r, const char* value);
int setDns(request_rec* r, const char* value);
int setDns2nd(request_rec* r, const char* value);
int setDnsServer(request_rec* r, const char* value);
int wanCommit(request_rec* r, const char* value);
int disableNtpClient(request_rec* r, const char* value);
int setNtpServer(request_rec* r, const char* value);
int getNtpServer(request_rec* r, const char* value);
int setNtpSyncTime(request_rec* r, const char* value);
int getNtpSyncTime(request_rec* r, const char* value);
int setTimeZone(request_rec* r, const char* value);
int getTimeZone(request_rec* r, const char* value);
int getTime(request_rec* r, const char* value);
int ntpCommit(request_rec* r, const char* value);
int pppoeEnable(request_rec* r, const char* value);
int setPppoeUserName(request_rec* r, const char* value);
int setPppoePassword(request_rec* r, const char* value);
int getPppoeEnable(request_rec* r, const char* value);
int getPppoeUserName(request_rec* r, const char* value);
int getPppoePassword(request_rec* r, const char* value);
int pppoeCommit(request_rec* r, const char* value);

// Remote access, cloud connection and partners (remote_keywords.cpp).
int setTutkUuid(request_rec* r, const char* value);
int getTutkUuid(request_rec* r, const char* value);
int setVelmorUuid(request_rec* r, const char* value);
int getVelmorUuid(request_rec* r, const char* value);
int setP2pUserName(request_rec* r, const char* value);
int getP2pUserName(request_rec* r, const char* value);
int setP2pPwd(request_rec* r, const char* value);
int getP2pPwd(request_rec* r, const char* value);
int setSuPwd(request_rec* r, const char* value);
int getSuPwd(request_rec* r, const char* value);
int p2pAccountCommit(request_rec* r, const char* value);
int setKelvanuSecret(request_rec* r, const char* value);
int getKelvanuSecret(request_rec* r, const char* value);
int setMarleskUuid(request_rec* r, const char* value);
int getMarleskUuid(request_rec* r, const char* value);
int refreshZonthera(request_rec* r, const char* value);
int test433(request_rec* r, const char* value);
int setSocketAddr(request_rec* r, const char* value);
int getSocketAddr(request_rec* r, const char* value);
int setSocketPort(request_rec* r, const char* value);
int getSocketPort(request_rec* r, const char* value);
int setSocketSec(request_rec* r, const char* value);
int getSocketSec(request_rec* r, const char* value);
int socketCommit(request_rec* r, const char* value);
int socketAuthCode(request_rec* r, const char* value);
int socketProcTable(request_rec* r, const char* value);
int socketSysInfo(request_rec* r, const char* value);
int socketDisconnect(request_rec* r, const char* value);

// Firmware update (update_keywords.cpp).
int getUpdateStatus(request_rec* r, const char* value);
int checkUImage(request_rec* r, const char* value);
int updateUImage(request_rec* r, const char* value);
int checkUpdate(request_rec* r, const char* value);
int updateFirmware(request_rec* r, const char* value);
int updateUBoot(request_rec* r, const char* value);
int reflash(request_rec* r, const char* value);

// Diagnostics (diagnostic_keywords.cpp).
int listOOM(request_rec* r, const char* value);
int listAllocated(request_rec* r, const char* value);
int memDbg(request_rec* r, const char* value);
int memUsage(request_rec* r, const char* value);
int listNvram(request_rec* r, const char* value);
int getNvram(request_rec* r, const char* value);
int testAPI(request_rec* r, const char* value);
int upTime(request_rec* r, const char* value);
int getPlatform(request_rec* r, const char* value);
int getSwVersion(request_rec* r, const char* value);

// Service switches and system settings (system_keywords.cpp).
int enableTelnetd(request_rec* r, const char* value);
int enableFtpd(request_rec* r, const char* value);
int resetPlatformConfig(request_rec* r, const char* value);
int setTestMode(request_rec* r, const char* value);
int getTestMode(request_rec* r, const char* value);
int setHostName(request_rec* r, const char* value);
int getHostName(request_rec* r, const char* value);
int setLanguage(request_rec* r, const char* value);
int getLanguage(request_rec* r, const char* value);
int setCustomerName(request_rec* r, const char* value);
int getCustomerName(request_rec* r, const char* value);
int rebootBoard(request_rec* r, const char* value);
int setZwaveModule(request_rec* r, const char* value);
int getZwaveModule(request_rec* r, const char* value);
int backupDravonData(request_rec* r, const char* value);

// MAC addresses (mac_keywords.cpp).
int setMAC(request_rec* r, const char* value);
int setEthMAC(request_rec* r, const char* value);
int setWifiMAC(request_rec* r, const char* value);
int getMAC(request_rec* r, const char* value);

// Prints the memory report of a daemon ("app" only) as lines ending in "<br>"; 1, or -1 when none
// came (memory_debug.cpp).
int dbus_memory_debug(request_rec* r, const char* process);

}  // namespace dravon::webapi
