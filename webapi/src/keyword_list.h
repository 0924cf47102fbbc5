// Every keyword of "network.cgi", in table order, with its handler. X(name, handler) is expanded
// once for the table and once for its checks; every entry names a handler (the table refuses to
// build otherwise).
#pragma once

#define DRAVON_KEYWORDS(X)                                                                              \
  /* Daemon relays and the settings summary */                                                        \
  X("json", zwaveJson) X("easycmd", zwaveCommand) X("jsongettitles", jsonGetTitles)                    \
  X("jsongetgroup", jsonGetGroup) X("jsonsetall", jsonSetAll) X("jsongetall", jsonGetAll)              \
  X("jsongetupdate", jsonGetUpdate)                                                                    \
  /* Automation settings */                                                                           \
  X("jsondel", jsonDel) X("jsonrename", jsonRename) X("jsongetevent", jsonGetEvent)                    \
  X("jsongetmacroevent", jsonGetMacroEvent) X("doscene", doScene) X("doscenemode", doSceneMode)        \
  X("jsonsetuserdata", jsonSetUserData) X("jsongetuserdata", jsonGetUserData)                          \
  X("jsonsetcheckbox", jsonSetCheckbox) X("jsongetcheckbox", jsonGetCheckbox)                          \
  X("jsonsetcheckbox2", jsonSetCheckbox2) X("jsongetcheckbox2", jsonGetCheckbox2)                      \
  X("getdoscenemode", getDoSceneMode) X("removeappconfig", removeAppConfig)                            \
  X("backupappconfig", backupAppConfig) X("restoreappconfig", restoreAppConfig)                        \
  X("restoreappconfig2", restoreAppConfig2) X("p2preconnect", p2pReconnect)                            \
  X("getp2preconnect", getP2pReconnect) X("getDST", getDST) X("setDST", setDST)                        \
  X("getsavingtime", getSavingTime) X("setsavingtime", setSavingTime)                                  \
  X("enableastclock", enableAstClock) X("getenableastclock", getEnableAstClock)                        \
  X("enableswitchall", enableSwitchAll) X("enabletimer", enableTimer) X("enablelock", enableLock)      \
  X("getenablelock", getEnableLock) X("setastclock_lon", setAstClockLon)                               \
  X("getastclock_lon", getAstClockLon) X("setastclock_lat", setAstClockLat)                            \
  X("getastclock_lat", getAstClockLat)                                                                 \
  /* Wi-Fi */                                                                                         \
  X("wifiscan", wifiScan) X("getssidlist", getSsidList) X("setwifimode", setWifiMode)                  \
  X("getwifimode", getWifiMode) X("setapssid", setApSsid) X("getapssid", getApSsid)                    \
  X("setstassid", setStaSsid) X("getstassid", getStaSsid) X("setappwd", setApPwd)                      \
  X("getappwd", getApPwd) X("setstapwd", setStaPwd) X("getstapwd", getStaPwd)                          \
  X("stalinkstatus", staLinkStatus) X("set_wifi_country_region", setWifiCountryRegion)                 \
  X("get_wifi_country_region", getWifiCountryRegion) X("wificommit", wifiCommit)                       \
  X("wifi_carrier", wifiCarrier) X("getwifiapmd5", getWifiApMd5) X("getwifistamd5", getWifiStaMd5)     \
  /* WAN, PPPoE, NTP and time zone */                                                                 \
  X("getconnectmode", getConnectMode) X("getip", getIp) X("getgateway", getGateway)                    \
  X("getnetmask", getNetmask) X("getdnsserver", getDnsServer) X("setconnectmode", setConnectMode)      \
  X("setstaticip", setStaticIp) X("setgateway", setGateway) X("setnetmask", setNetmask)                \
  X("setdns", setDns) X("setdns2nd", setDns2nd) X("setdnsserver", setDnsServer) X("commit", wanCommit) \
  X("disablentpclient", disableNtpClient) X("setntpserver", setNtpServer)                              \
  X("getntpserver", getNtpServer) X("setntpsynctime", setNtpSyncTime)                                  \
  X("getntpsynctime", getNtpSyncTime) X("settimezone", setTimeZone) X("gettimezone", getTimeZone)      \
  X("gettime", getTime) X("ntpcommit", ntpCommit) X("pppoeenable", pppoeEnable)                        \
  X("setpppoeusername", setPppoeUserName) X("setpppoepassword", setPppoePassword)                      \
  X("getpppoeenable", getPppoeEnable) X("getpppoeusername", getPppoeUserName)                          \
  X("getpppoepassword", getPppoePassword) X("pppoecommit", pppoeCommit)                                \
  /* Firmware update */                                                                               \
  X("getupdatestatus", getUpdateStatus) X("checkupdate", checkUpdate) X("update", updateFirmware)      \
  X("checkuimage", checkUImage) X("updateuimage", updateUImage) X("updateuboot", updateUBoot)          \
  X("reflash", reflash)                                                                                \
  /* System and diagnostics */                                                                        \
  X("test", testAPI) X("backupDravonData", backupDravonData) X("listnvram", listNvram)                 \
  X("getnvram", getNvram) X("resetconfig", resetPlatformConfig) X("setMAC", setMAC)                    \
  X("setEthMAC", setEthMAC) X("setWifiMAC", setWifiMAC) X("getMAC", getMAC)                            \
  X("setcustomername", setCustomerName) X("getcustomername", getCustomerName) X("listOOM", listOOM)    \
  X("listAllocated", listAllocated) X("enableTelnetd", enableTelnetd) X("memdbg", memDbg)              \
  X("memusage", memUsage) X("enableFtpd", enableFtpd) X("settestmode", setTestMode)                    \
  X("gettestmode", getTestMode) X("setzwavemodule", setZwaveModule)                                   \
  X("getzwavemodule", getZwaveModule)                                                                  \
  X("reboot", rebootBoard) X("uptime", upTime) X("getplatform", getPlatform)                           \
  X("sethostname", setHostName) X("gethostname", getHostName) X("setlanguage", setLanguage)            \
  X("getlanguage", getLanguage) X("getswversion", getSwVersion)                                        \
  /* Remote access, cloud socket and partners */                                                       \
  X("setTUTKuuid", setTutkUuid) X("getTUTKuuid", getTutkUuid) X("setVelmoruuid", setVelmorUuid)        \
  X("getVelmoruuid", getVelmorUuid) X("getp2pusername", getP2pUserName)                                \
  X("setp2pusername", setP2pUserName) X("getp2ppwd", getP2pPwd) X("setp2ppwd", setP2pPwd)              \
  X("getSUpwd", getSuPwd) X("setSUpwd", setSuPwd) X("p2paccountcommit", p2pAccountCommit)              \
  X("setKelvanuSecret", setKelvanuSecret) X("getKelvanuSecret", getKelvanuSecret)                      \
  X("refreshZonthera", refreshZonthera) X("setmarleskuuid", setMarleskUuid)                            \
  X("getmarleskuuid", getMarleskUuid) X("setsocketaddr", setSocketAddr)                                \
  X("setsocketport", setSocketPort) X("getsocketaddr", getSocketAddr)                                  \
  X("getsocketport", getSocketPort) X("setsocketsec", setSocketSec) X("getsocketsec", getSocketSec)    \
  X("authcode", socketAuthCode) X("proctable", socketProcTable) X("sysinfo", socketSysInfo)            \
  X("disconnect_nimbra", socketDisconnect) X("socketcommit", socketCommit) X("test433", test433)
