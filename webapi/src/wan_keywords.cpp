// WAN, PPPoE, time-client and time-zone keywords: the address settings that the platform applies
// on "commit", the platform's view of the current addresses, the PPPoE account and dial-up, the
// time client started and stopped by command lines, and the zone rows of the log library's tables.
// Refused values are never stored; a setting the platform did not store fails its keyword; only the
// keywords that say so commit.
#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "command_line.h"
#include "dbus_client.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "module.h"
#include "platform.h"
#include "setting_values.h"
#include "settings_summary.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
// The masquerading rule of the dial-up link, added only when it is not there yet.
constexpr const char* kMasquerade =
    "iptables -t nat -C POSTROUTING -o ppp0 -j MASQUERADE || iptables -t nat -A POSTROUTING -o ppp0 -j MASQUERADE";

const char* net_query(request_rec* r, const char* member, const char* value) {
  return apache_dbus_string_message(r, value, kPlatformBus, kPlatformNet, member);
}

int set_address(request_rec* r, const char* key, const char* value) {
  return set_when(r, is_dotted_address(value), key, value);
}

bool is(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

void stop_time_client(request_rec* r, int32_t timeout_ms) { platform_do_system(r, "killall ntpclient", timeout_ms); }

}  // namespace

int getIp(request_rec* r, const char* value) { return print_reply(r, net_query(r, "getip", value)); }
int getGateway(request_rec* r, const char* value) { return print_reply(r, net_query(r, "getgateway", value)); }
int getNetmask(request_rec* r, const char* value) { return print_reply(r, net_query(r, "getnetmask", value)); }
int getDnsServer(request_rec* r, const char* value) { return print_reply(r, net_query(r, "getdns", value)); }

int getConnectMode(request_rec* r, const char*) { return print_setting(r, "wanConnectionMode"); }
int setConnectMode(request_rec* r, const char* value) {
  return set_when(r, is(value, "DHCP") || is(value, "STATIC"), "wanConnectionMode", value);
}

int setStaticIp(request_rec* r, const char* value) { return set_address(r, "wan_ipaddr", value); }
int setNetmask(request_rec* r, const char* value) { return set_address(r, "wan_netmask", value); }
int setGateway(request_rec* r, const char* value) { return set_address(r, "wan_gateway", value); }
int setDns(request_rec* r, const char* value) { return set_address(r, "wan_primary_dns", value); }
int setDns2nd(request_rec* r, const char* value) { return set_address(r, "wan_secondary_dns", value); }

// "primary;secondary": a piece that is no address fails the keyword without keeping the other
// piece from being stored.
int setDnsServer(request_rec* r, const char* value) {
  static constexpr const char* kKeys[] = {"wan_primary_dns", "wan_secondary_dns"};
  auto servers = pieces(value, ';', 2);
  int result = 1;
  for (size_t i = 0; i < servers.size(); ++i)
    if (!set_address(r, kKeys[i], servers[i].c_str())) result = 0;
  return result;
}

// The platform applies the committed WAN settings; up to 153 s.
int wanCommit(request_rec* r, const char*) {
  platform_nvram_commit(r);
  apache_dbus_send_int_ret_int(r, 1, {kPlatformBus, kPlatformNet, "initInternet", 150000});
  return 1;
}

// Stored before the running client is stopped: a refused setting leaves it running.
int disableNtpClient(request_rec* r, const char* value) {
  const bool off = is(value, "1");
  if (!set_setting(r, "NTPDisable", off ? "1" : "0")) return 0;
  stop_time_client(r, 3000);
  if (!off) platform_do_system(r, "ntp.sh", 3000);
  platform_nvram_commit(r);
  return 1;
}

int setNtpServer(request_rec* r, const char* value) { return set_when(r, *value != '\0', "NTPServerIP", value); }
int getNtpServer(request_rec* r, const char*) { return print_setting(r, "NTPServerIP"); }
int setNtpSyncTime(request_rec* r, const char* value) {
  return set_when(r, decimal_reading(value) >= 1, "NTPSync", value);
}
int getNtpSyncTime(request_rec* r, const char*) { return print_setting(r, "NTPSync"); }

// Rows are numbered from 1; the label goes to "TimeZone", the row's second column to "TZ_name",
// both or neither.
int setTimeZone(request_rec* r, const char* value) {
  int row = decimal_reading(value);
  if (row < 1 || row > sdk_tz_count()) return 0;
  auto index = static_cast<uint32_t>(row - 1);
  return set_settings(r, {{"TimeZone", sdk_tz_get(index)}, {"TZ_name", sdk_gmt_get(index)}}) ? 1 : 0;
}

// Rows that share a label read back as the first of them.
int getTimeZone(request_rec* r, const char*) {
  int row = timezone_row(or_empty(platform_nvram_get(r, "TimeZone")));
  if (row == 0) return 0;
  ap_rprintf(r, "%d<br>", row);
  return 1;
}

// The ctime text in this server's local time, its line feed included.
int getTime(request_rec* r, const char*) {
  std::time_t now = std::chrono::system_clock::to_time_t(Clock::get().wall());
  char text[64];
  print_text(r, ctime_r(&now, text));
  return 1;
}

int ntpCommit(request_rec* r, const char*) {
  stop_time_client(r, 5000);
  platform_do_system(r, "ntp.sh &", 5000);
  platform_nvram_commit(r);
  return 1;
}

int pppoeEnable(request_rec* r, const char* value) {
  int on = decimal_reading(value);
  return set_when(r, on == 0 || on == 1, "PPPoE_Enable", value);
}
int getPppoeEnable(request_rec* r, const char*) { return print_setting(r, "PPPoE_Enable"); }

int setPppoeUserName(request_rec* r, const char* value) { return set_when(r, *value != '\0', "PPPoE_UserName", value); }
int getPppoeUserName(request_rec* r, const char*) { return print_setting(r, "PPPoE_UserName"); }

int setPppoePassword(request_rec* r, const char* value) {
  if (!set_when(r, *value != '\0', "PPPoE_PassWord", value)) return 0;
  platform_nvram_commit(r);
  return 1;
}
int getPppoePassword(request_rec* r, const char*) { return print_setting(r, "PPPoE_PassWord"); }

// Dials when both account texts are set ("PPPoE_Enable" is not consulted); up to 41 s. The pass
// phrase is never logged.
int pppoeCommit(request_rec* r, const char*) {
  const char* password = or_empty(platform_nvram_get(r, "PPPoE_PassWord"));
  const char* user = or_empty(platform_nvram_get(r, "PPPoE_UserName"));
  DRAVON_LOG(3, kTag, "pppoecommit, user: %s\n", user);
  platform_do_system(r, "killall pppoecd", 3000);
  if (*user && *password) {
    CommandLine line("pppoecd");
    line.value(wan_interface(r)).word("-P 1 -u").value(user).word("-p").value(password);
    line.word("-r 1492 -t 1492 -i 0 -I 30 -N 5 -T 5 -C pppoe_down -k -R");
    platform_do_system(r, line, 30000);
  }
  platform_do_system(r, kMasquerade, 3000);
  platform_nvram_commit(r);
  return 1;
}

}  // namespace dravon::webapi
