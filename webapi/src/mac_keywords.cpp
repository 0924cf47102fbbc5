// MAC address keywords: the Ethernet and Wi-Fi addresses handed to the outside program `setmac`,
// and the device and network names derived from them. The names are stored before `setmac` runs,
// so a refused name changes no address. The new addresses take effect after the restart that
// "setMAC" starts.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>

#include "command_line.h"
#include "dbus_client.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "mac_address.h"
#include "platform.h"

namespace dravon::webapi {
namespace {

constexpr int32_t kSetmacTimeout = 30000;

std::optional<MacAddress> mac_value(const char* value, const char* error) {
  auto mac = parse_mac(value);
  if (!mac) DRAVON_LOG(6, "apache", "%s", error);
  return mac;
}

void run(request_rec* r, const CommandLine& line) { platform_do_system(r, line, kSetmacTimeout); }

void print_mac(request_rec* r, const char* label, const MacAddress& mac) {
  ap_rprintf(r, "%s: %s<br>", label, format_mac(mac).c_str());
}

bool set_text(request_rec* r, const char* key, const std::string& text) {
  return set_setting(r, key, text.c_str()) != nullptr;
}

}  // namespace

// All four settings are stored, or none, before `setmac` runs; one commit makes them lasting.
int setMAC(request_rec* r, const char* value) {
  auto eth = mac_value(value, "setMac: ethMAC error.\n");
  if (!eth) return 0;
  MacAddress wifi = mac_plus_one(*eth);
  const char* model = or_null(platform_get_model(r));
  const std::string device = device_name(model, *eth), network = network_name(model, wifi), wan = format_mac(*eth);
  if (!set_settings(r, {{"macType", "Dravon"},
                        {"DeviceName", device.c_str()},
                        {"SSID1", network.c_str()},
                        {"WAN_MAC_ADDR", wan.c_str()}}))
    return 0;
  run(r, CommandLine("setmac").word("-l").value(wan).word("-w").value(format_mac(wifi)));
  print_mac(r, "eth", *eth);
  print_mac(r, "wifi", wifi);
  platform_nvram_commit(r);
  run(r, CommandLine("reboot").background());
  return 1;
}

// The device name carries the bytes in reverse order here, unlike "setMAC".
int setEthMAC(request_rec* r, const char* value) {
  auto eth = mac_value(value, "setMac: eth MAC error.\n");
  if (!eth) return 0;
  const char* model = or_null(platform_get_model(r));
  if (!set_text(r, "DeviceName", device_name(model, mac_reversed(*eth)))) return 0;
  run(r, CommandLine("setmac").word("-l").value(format_mac(*eth)));
  print_mac(r, "eth", *eth);
  platform_nvram_commit(r);
  return 1;
}

int setWifiMAC(request_rec* r, const char* value) {
  auto wifi = mac_value(value, "setMac: Wifi MAC error.\n");
  if (!wifi) return 0;
  const char* model = or_null(platform_get_model(r));
  if (!set_text(r, "SSID1", network_name(model, *wifi))) return 0;
  run(r, CommandLine("setmac").word("-w").value(format_mac(*wifi)));
  print_mac(r, "wifi", *wifi);
  platform_nvram_commit(r);
  return 1;
}

int getMAC(request_rec* r, const char*) {
  const char* eth = apache_dbus_string_message(r, "eth2.2", kPlatformBus, kPlatformNet, "getMac");
  const char* wifi = apache_dbus_string_message(r, "ra0", kPlatformBus, kPlatformNet, "getMac");
  ap_rprintf(r, "eth: %s<br>wifi: %s<br>", or_null(eth), or_null(wifi));
  return 1;
}

}  // namespace dravon::webapi
