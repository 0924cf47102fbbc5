// Wi-Fi keywords: the mode, the network names and pass phrases of the access point and the
// station, the survey of nearby networks (the driver's tool run by this server process), the
// station's link status, the digests and the commit of the platform, and the radio's country
// region, written straight into the board's NVRAM library. No setter commits: the platform applies
// the Wi-Fi settings on "wificommit".
#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "dbus_client.h"
#include "dravon/nvram.h"
#include "dravon/shell.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "module.h"
#include "platform.h"
#include "setting_values.h"
#include "site_survey.h"
#include "text_helpers.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
// Longest network name and pass phrase, in bytes.
constexpr size_t kWifiTextMax = 32;
constexpr int kBoardSettings = 1;  // the NVRAM library's system block

bool fits(const char* value, size_t max) { return std::strlen(value) <= max; }

int set_network_name(request_rec* r, const char* key, const char* value) {
  if (!fits(value, kWifiTextMax)) {
    ap_rputs("ssid string length must small than 32<br>", r);
    return 0;
  }
  const char* stored = set_setting(r, key, value);
  if (!stored) return 0;
  print_text(r, stored);
  return 1;
}

// The stored pass phrase is echoed; being the request's own text, it cannot add markup.
int set_pass_phrase(request_rec* r, const char* key, const char* value) {
  if (!fits(value, kWifiTextMax) || !set_setting(r, key, value)) return 0;
  print_text(r, ap_escape_html(r->pool, value));
  return 1;
}

const char* wifi_digest(request_rec* r, const char* mode) {
  return apache_dbus_send_str_ret_str(r, mode, {kPlatformBus, kPlatformWifiMode, "getmd5", 1000});
}

bool valid_country_region(int code) { return (code >= 0 && code <= 7) || code == 31; }

struct PipeClose {
  void operator()(std::FILE* f) const { pclose(f); }
};

}  // namespace

// Blocks the request for the survey's 5 s and more; the command is the server process's own child.
int wifiScan(request_rec* r, const char*) {
  std::string iface = shell_quote(wifi_interface(r));
  std::string command = "iwpriv " + iface + " set SiteSurvey=1 && sleep 5 && iwpriv " + iface + " get_site_survey";
  std::unique_ptr<std::FILE, PipeClose> out(popen(command.c_str(), "r"));
  if (!out) {
    DRAVON_LOG(6, kTag, "popen %s failed\n", command.c_str());
    return 0;
  }
  read_site_survey(out.get(), [r](const SurveyNetwork& n) {
    ap_rprintf(r, "%s %s %s %s %s %s<br>", n.channel.c_str(), n.ssid.c_str(), n.bssid.c_str(), n.security.c_str(),
               n.signal.c_str(), n.mode.c_str());
  });
  return 1;
}

int getSsidList(request_rec* r, const char*) {
  ListHead* list = dravon_dbus_message_wifi_ssid_refresh(r);
  if (!list) return 0;
  list_for_each<SsidNode>(list, [r](SsidNode* node) {
    DRAVON_LOG(3, kTag, "ssid: %s<br>", node->ssid);
    print_text(r, trimwhitespace(apr_pstrdup(r->pool, node->ssid)));
  });
  return 1;
}

// Any word but "sta" and "off", in any case, selects the access point.
int setWifiMode(request_rec* r, const char* value) {
  char* mode = stringToLowerCase(apr_pstrdup(r->pool, value));
  DRAVON_LOG(3, kTag, "enter %s, value: '%s'\n", "setWifiMode", mode);
  const char* stored = std::strcmp(mode, "sta") == 0 ? "STA" : std::strcmp(mode, "off") == 0 ? "OFF" : "AP";
  return set_setting(r, "WifiMode", stored) ? 1 : 0;
}
int getWifiMode(request_rec* r, const char*) { return print_setting(r, "WifiMode"); }

int setApSsid(request_rec* r, const char* value) { return set_network_name(r, "SSID1", value); }
int getApSsid(request_rec* r, const char*) { return print_setting(r, "SSID1"); }
int setStaSsid(request_rec* r, const char* value) { return set_network_name(r, "STA_SSID1", value); }
int getStaSsid(request_rec* r, const char*) { return print_setting(r, "STA_SSID1"); }

int setApPwd(request_rec* r, const char* value) { return set_pass_phrase(r, "WPAPSK", value); }
int getApPwd(request_rec* r, const char*) { return print_setting(r, "WPAPSK"); }
int setStaPwd(request_rec* r, const char* value) { return set_pass_phrase(r, "STA_WPAPSK", value); }
int getStaPwd(request_rec* r, const char*) { return print_setting(r, "STA_WPAPSK"); }

int staLinkStatus(request_rec* r, const char*) {
  print_text(r, apache_dbus_string_message(r, "getSSID", kPlatformBus, kPlatformWifiSta, "command"));
  return 1;
}

// Written by this server process through the board's library (locked and synced), not through the
// platform process; a write the library refuses fails.
int setWifiCountryRegion(request_rec* r, const char* value) {
  auto code = scan_integer(value);
  if (!code || !valid_country_region(*code)) return 0;
  if (nvram_bufset(kBoardSettings, "CountryRegion", apr_itoa(r->pool, *code)) != 0) {
    DRAVON_LOG(6, kTag, "nvram_bufset CountryRegion failed\n");
    return 0;
  }
  nvram_commit(kBoardSettings);
  return 1;
}

int getWifiCountryRegion(request_rec* r, const char*) {
  print_text(r, nvram_bufget(kBoardSettings, "CountryRegion"));
  return 1;
}

// The platform applies every Wi-Fi setting; it may take up to 150 s.
int wifiCommit(request_rec* r, const char*) {
  return apache_dbus_send_str_ret_int(r, "commit", {kPlatformBus, kPlatformWifiMode, "commit", 150000}) >= 1 ? 1 : 0;
}

int wifiCarrier(request_rec* r, const char*) {
  platform_do_system(r, "wifi_carrier.sh &", 3000);
  return 1;
}

int getWifiApMd5(request_rec* r, const char*) {
  print_text(r, wifi_digest(r, "ap"));
  return 1;
}
int getWifiStaMd5(request_rec* r, const char*) {
  print_text(r, wifi_digest(r, "sta"));
  return 1;
}

}  // namespace dravon::webapi
