// Every keyword of "network.cgi", in table order, with its handler. X(name, handler) is expanded
// once for the table and once for its checks; a family whose handlers are not built yet lists
// nullptr, and its names answer "%s doesn't exist" until they are.
#pragma once

#define DRAVON_KEYWORDS(X)                                                                              \
  /* Daemon relays and the settings summary */                                                        \
  X("json", zwaveJson) X("easycmd", zwaveCommand) X("jsongettitles", jsonGetTitles)                    \
  X("jsongetgroup", jsonGetGroup) X("jsonsetall", jsonSetAll) X("jsongetall", jsonGetAll)              \
  X("jsongetupdate", jsonGetUpdate)                                                                    \
  /* Automation settings */                                                                           \
  X("jsondel", nullptr) X("jsonrename", nullptr) X("jsongetevent", nullptr)                            \
  X("jsongetmacroevent", nullptr) X("doscene", nullptr) X("doscenemode", nullptr)                      \
  X("jsonsetuserdata", nullptr) X("jsongetuserdata", nullptr) X("jsonsetcheckbox", nullptr)            \
  X("jsongetcheckbox", nullptr) X("jsonsetcheckbox2", nullptr) X("jsongetcheckbox2", nullptr)          \
  X("getdoscenemode", nullptr) X("removeappconfig", nullptr) X("backupappconfig", nullptr)             \
  X("restoreappconfig", nullptr) X("restoreappconfig2", nullptr) X("p2preconnect", nullptr)            \
  X("getp2preconnect", nullptr) X("getDST", nullptr) X("setDST", nullptr) X("getsavingtime", nullptr)  \
  X("setsavingtime", nullptr) X("enableastclock", nullptr) X("getenableastclock", nullptr)             \
  X("enableswitchall", nullptr) X("enabletimer", nullptr) X("enablelock", nullptr)                     \
  X("getenablelock", nullptr) X("setastclock_lon", nullptr) X("getastclock_lon", nullptr)              \
  X("setastclock_lat", nullptr) X("getastclock_lat", nullptr)                                          \
  /* Wi-Fi */                                                                                         \
  X("wifiscan", nullptr) X("getssidlist", nullptr) X("setwifimode", nullptr) X("getwifimode", nullptr) \
  X("setapssid", nullptr) X("getapssid", nullptr) X("setstassid", nullptr) X("getstassid", nullptr)    \
  X("setappwd", nullptr) X("getappwd", nullptr) X("setstapwd", nullptr) X("getstapwd", nullptr)        \
  X("stalinkstatus", nullptr) X("set_wifi_country_region", nullptr)                                   \
  X("get_wifi_country_region", nullptr) X("wificommit", nullptr) X("wifi_carrier", nullptr)            \
  X("getwifiapmd5", nullptr) X("getwifistamd5", nullptr)                                               \
  /* WAN, PPPoE, NTP and time zone */                                                                 \
  X("getconnectmode", nullptr) X("getip", nullptr) X("getgateway", nullptr) X("getnetmask", nullptr)   \
  X("getdnsserver", nullptr) X("setconnectmode", nullptr) X("setstaticip", nullptr)                    \
  X("setgateway", nullptr) X("setnetmask", nullptr) X("setdns", nullptr) X("setdns2nd", nullptr)       \
  X("setdnsserver", nullptr) X("commit", nullptr) X("disablentpclient", nullptr)                       \
  X("setntpserver", nullptr) X("getntpserver", nullptr) X("setntpsynctime", nullptr)                   \
  X("getntpsynctime", nullptr) X("settimezone", nullptr) X("gettimezone", nullptr)                     \
  X("gettime", nullptr) X("ntpcommit", nullptr) X("pppoeenable", nullptr)                              \
  X("setpppoeusername", nullptr) X("setpppoepassword", nullptr) X("getpppoeenable", nullptr)           \
  X("getpppoeusername", nullptr) X("getpppoepassword", nullptr) X("pppoecommit", nullptr)              \
  /* Firmware update */                                                                               \
  X("getupdatestatus", nullptr) X("checkupdate", nullptr) X("update", nullptr)                         \
  X("checkuimage", nullptr) X("updateuimage", nullptr) X("updateuboot", nullptr) X("reflash", nullptr) \
  /* System and diagnostics */                                                                        \
  X("test", nullptr) X("backupDravonData", nullptr) X("listnvram", nullptr) X("getnvram", nullptr)     \
  X("resetconfig", nullptr) X("setMAC", nullptr) X("setEthMAC", nullptr) X("setWifiMAC", nullptr)      \
  X("getMAC", nullptr) X("setcustomername", nullptr) X("getcustomername", nullptr)                     \
  X("listOOM", nullptr) X("listAllocated", nullptr) X("enableTelnetd", nullptr) X("memdbg", nullptr)   \
  X("memusage", nullptr) X("enableFtpd", nullptr) X("settestmode", nullptr)                            \
  X("gettestmode", nullptr) X("setzwavemodule", nullptr) X("getzwavemodule", nullptr)                  \
  X("reboot", nullptr) X("uptime", nullptr) X("getplatform", nullptr) X("sethostname", nullptr)        \
  X("gethostname", nullptr) X("setlanguage", nullptr) X("getlanguage", nullptr)                        \
  X("getswversion", nullptr)                                                                           \
  /* Remote access, cloud socket and partners */                                                      \
  X("setTUTKuuid", nullptr) X("getTUTKuuid", nullptr) X("setVelmoruuid", nullptr)                      \
  X("getVelmoruuid", nullptr) X("getp2pusername", nullptr) X("setp2pusername", nullptr)                \
  X("getp2ppwd", nullptr) X("setp2ppwd", nullptr) X("getSUpwd", nullptr) X("setSUpwd", nullptr)        \
  X("p2paccountcommit", nullptr) X("setKelvanuSecret", nullptr) X("getKelvanuSecret", nullptr)         \
  X("refreshZonthera", nullptr) X("setmarleskuuid", nullptr) X("getmarleskuuid", nullptr)              \
  X("setsocketaddr", nullptr) X("setsocketport", nullptr) X("getsocketaddr", nullptr)                  \
  X("getsocketport", nullptr) X("setsocketsec", nullptr) X("getsocketsec", nullptr)                    \
  X("authcode", nullptr) X("proctable", nullptr) X("sysinfo", nullptr) X("disconnect_nimbra", nullptr) \
  X("socketcommit", nullptr) X("test433", nullptr)
