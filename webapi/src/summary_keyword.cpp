// "jsongetupdate": one JSON line summarising change stamps, identities and settings, read from
// NVRAM, the controller daemon and the platform process (22 blocking calls in a row).
#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <string>
#include <vector>

#include "dbus_client.h"
#include "dravonlog.h"
#include "keywords.h"
#include "platform.h"
#include "settings_summary.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr const char* kSdkBus = "com.dravon-tech.www.sdk";
constexpr const char* kFirmware = "com.DravonTech.firmware";

using Kind = SummaryField::Kind;

std::optional<std::string> maybe(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// Logs a value read, under its step number (0 for the values logged under none).
void log_step(const char* format, const char* value) {
  DRAVON_LOG(4, kTag, format, value ? value : "(null)");
}

}  // namespace

int jsonGetUpdate(request_rec* r, const char*) {
  DRAVON_LOG(4, kTag, "0. jsongetupdate start !!\n");
  std::vector<SummaryField> fields;
  // An NVRAM read without a reply counts as the empty text, so a number reads 0.
  auto number = [&](const char* key, const char* nvkey, Kind kind, const char* step, bool tz = false) {
    const char* v = platform_nvram_get(r, nvkey);
    log_step(step, v);
    std::string text = v ? v : "";
    fields.push_back({key, kind, text, tz ? timezone_number(text) : decimal_reading(text)});
  };
  auto text = [&](const char* key, const char* v, const char* step) {
    if (step) log_step(step, v);
    fields.push_back({key, Kind::text, maybe(v)});
  };

  number("jsonsetall_number", "jsonsetall_number", Kind::nonzero_number, "1.%s\n");
  number("jsongetuserdata_number", "jsongetuserdata_number", Kind::nonzero_number, "2.%s\n");
  text("setastclock_lon", platform_nvram_get(r, "setastclock_lon"), nullptr);
  text("setastclock_lat", platform_nvram_get(r, "setastclock_lat"), nullptr);
  const char* version = apache_dbus_string_message(r, "dravon-sdk", kSdkBus, kFirmware, "version");
  const char* date = apache_dbus_string_message(r, "dravon-sdk", kSdkBus, kFirmware, "date");
  text("swversion",
       apr_psprintf(r->pool, "%s:%s", version ? version : "(null)", date ? date : "(null)"), "3. %s\n");
  text("TUTK_UUID", platform_nvram_get(r, "TUTK_UUID"), "4. %s\n");
  text("Velmor_UUID", platform_nvram_get(r, "UUID"), "5.%s\n");
  text("WifiMode", platform_nvram_get(r, "WifiMode"), "6.%s\n");
  text("AP_SSID", platform_nvram_get(r, "SSID1"), "7.%s\n");
  text("STA_SSID", platform_nvram_get(r, "STA_SSID1"), "8.%s\n");
  number("TimeZone", "TimeZone", Kind::number, "9.%s\n", true);
  number("jsonsetcheckbox", "jsonsetcheckbox", Kind::number, "10.%s\n");
  number("jsonsetcheckbox2", "jsonsetcheckbox2", Kind::number, "11.%s\n");
  text("SU_PASSWORD", platform_nvram_get(r, "SU_PASSWORD"), nullptr);  // never logged
  text("PLATFORM_MODEL", platform_get_model(r), "13.%s\n");
  number("enablelock", "enablelock", Kind::number, "14.%s\n");
  number("enableastclock", "enableastclock", Kind::number, "15.%s\n");
  number("doscenemode", "doscenemode", Kind::number, "16.%s\n");
  const char* eth = apache_dbus_string_message(r, "eth2.2", kPlatformBus, kPlatformNet, "getMac");
  text("eth:", eth ? eth : "(null)", "17.%s\n");
  const char* wifi = apache_dbus_string_message(r, "ra0", kPlatformBus, kPlatformNet, "getMac");
  text("wifi:", wifi ? wifi : "(null)", "18.%s\n");
  number("language", "language", Kind::number, "19.%s\n");

  auto summary = build_summary(fields);
  if (!summary) return 0;
  ap_rprintf(r, "%s<br>", summary->printed.c_str());
  DRAVON_LOG(4, kTag, "20.%s\n", summary->logged.c_str());
  return 1;
}

}  // namespace dravon::webapi
