// Remote-access and partner keywords: the cloud-connection process's queries and settings, the
// identities and account of the two tunnel programs (stopped and started by command lines that the
// platform runs), the superuser pass phrase, the Kelvanu 433 MHz client, the Marlesk camera proxy
// and the Zonthera refresh. Values are checked, and settings stored, before any program is
// stopped, so a refused value or setting leaves the running program alone; every value placed on a
// command line is quoted. No secret is logged.
#include <httpd.h>  // first: the other server headers build on it

#include <arpa/inet.h>
#include <http_protocol.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "command_line.h"
#include "dbus_client.h"
#include "keyword_support.h"
#include "keywords.h"
#include "module.h"
#include "platform.h"
#include "settings_summary.h"

namespace dravon::webapi {
namespace {

constexpr const char* kSocketBus = "com.dravon-tech.www.socket";
constexpr const char* kSocketIface = "com.DravonTech.socket.cmd";
constexpr const char* kKelvanuBus = "com.dravon-tech.www.Kelvanu";
constexpr const char* kKelvanuIface = "com.DravonTech.Kelvanu.send433";

constexpr size_t kIdentityLength = 20;  // both tunnel identities
constexpr size_t kAccountMax = 63;      // tunnel user name and pass phrase, superuser pass phrase
constexpr size_t kSecretLength = 10;    // the Kelvanu secret
constexpr int32_t kTunnelCommandMs = 30000;
constexpr int32_t kKelvanuCommandMs = 3000;
constexpr int32_t kProxyCommandMs = 5000;
constexpr int32_t kZontheraRefreshMs = 300000;

// The two pulse lists of the 433 MHz test: six header bytes, then 64 pairs; they differ only in
// their 55th and 56th pairs, which are swapped.
constexpr const char* kPulsesOn =
    "01,00,14,18,ff,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,"
    "18,18,7f,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,7f,18,18,18,7f,18,"
    "18,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,"
    "18,18,7f,18,18,18,7f,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,18,18,7f,18,18,18,7f,18,7f,18,18,18";
constexpr const char* kPulsesOff =
    "01,00,14,18,ff,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,"
    "18,18,7f,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,7f,18,18,18,7f,18,"
    "18,18,7f,18,18,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,18,18,7f,18,7f,18,18,18,"
    "18,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,7f,18,18,18,7f,18,7f,18,18,18";

// A value that would be a program's leading positional argument must not read as an option.
bool reads_as_option(const char* value) { return value[0] == '-'; }

int socket_query(request_rec* r, const char* text) {
  return print_reply(r, apache_dbus_string_message(r, text, kSocketBus, kSocketIface, "command"));
}

// Sets, optionally commits, and prints the text read back.
int set_and_show(request_rec* r, const char* key, const char* value, bool commit) {
  if (!set_setting(r, key, value)) return 0;
  if (commit) platform_nvram_commit(r);
  print_text(r, platform_nvram_get(r, key));
  return 1;
}

int set_account_text(request_rec* r, const char* key, const char* value, const char* too_long) {
  if (std::strlen(value) > kAccountMax) {
    ap_rputs(too_long, r);
    return 0;
  }
  return set_setting(r, key, value) ? 1 : 0;
}

// The first IPv4 address of `name` as dotted text, or "" when it does not resolve.
std::string first_ipv4(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return "";
  char text[INET_ADDRSTRLEN] = "";
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return ok ? text : "";
}

// The empty identity clears the setting and stops the program.
int clear_tunnel_identity(request_rec* r, const char* key, const char* stop) {
  if (!store_setting(r, key, "")) return 0;
  platform_do_system(r, stop, kTunnelCommandMs);
  return 1;
}

// Sets (no commit) a new identity, then stops the program running with the old one: the set reply,
// or NULL with the program left running.
const char* replace_tunnel_identity(request_rec* r, const char* key, const char* value, const char* stop) {
  const char* identity = set_setting(r, key, value);
  if (identity) platform_do_system(r, stop, kTunnelCommandMs);
  return identity;
}

}  // namespace

int socketAuthCode(request_rec* r, const char*) { return socket_query(r, "authcode"); }
int socketProcTable(request_rec* r, const char*) { return socket_query(r, "proctable"); }
int socketSysInfo(request_rec* r, const char*) { return socket_query(r, "sysinfo"); }
int socketDisconnect(request_rec* r, const char*) { return socket_query(r, "disconnect_nimbra"); }

int setSocketAddr(request_rec* r, const char* value) { return set_and_show(r, "socketAddr", value, true); }
int setSocketPort(request_rec* r, const char* value) { return set_and_show(r, "socketPort", value, true); }
int setSocketSec(request_rec* r, const char* value) { return set_and_show(r, "socketSec", value, false); }
int getSocketPort(request_rec* r, const char*) { return print_setting(r, "socketPort"); }
int getSocketSec(request_rec* r, const char*) { return print_setting(r, "socketSec"); }

// The stored server, then its first IPv4 address when that is another text. Blocks on the
// resolver for as long as it takes.
int getSocketAddr(request_rec* r, const char*) {
  const char* stored = platform_nvram_get(r, "socketAddr");
  print_text(r, stored);
  if (!stored || !*stored) return 1;
  std::string address = first_ipv4(stored);
  if (!address.empty() && address != stored) print_text(r, address.c_str());
  return 1;
}

// The platform restarts the cloud-connection process.
int socketCommit(request_rec* r, const char*) {
  platform_nvram_commit(r);
  apache_dbus_send_str_ret_int(r, "nimbra", {kPlatformBus, kPlatformAdmin, "restart", 3000});
  return 1;
}

// Both identity setters stop their program, store the identity and start the program again with
// the platform's reply to the set as the identity; up to about 67 s (two commands of 30 s besides
// the settings). peertunneld takes no options, so its arguments keep a leading "-".
int setTutkUuid(request_rec* r, const char* value) {
  const size_t length = std::strlen(value);
  if (length == 0) return clear_tunnel_identity(r, "TUTK_UUID", "killall peertunneld");
  if (length != kIdentityLength) return 0;
  const char* identity = replace_tunnel_identity(r, "TUTK_UUID", value, "killall peertunneld");
  if (!identity) return 0;
  const char* user = platform_nvram_get(r, "TUTK_USERNAME");
  const char* password = platform_nvram_get(r, "TUTK_PASSWORD");
  const char* device = platform_nvram_get(r, "SSID1");
  platform_nvram_commit(r);
  print_text(r, identity);
  CommandLine line("peertunneld");
  line.value(identity).value(or_null(user)).value(or_null(password)).value(or_null(device)).background();
  platform_do_system(r, line, kTunnelCommandMs);
  return 1;
}
int getTutkUuid(request_rec* r, const char*) { return print_setting(r, "TUTK_UUID"); }
int setVelmorUuid(request_rec* r, const char* value) {
  const size_t length = std::strlen(value);
  if (length == 0) return clear_tunnel_identity(r, "UUID", "killall velmorm2m");
  if (length != kIdentityLength) return 0;
  const char* identity = replace_tunnel_identity(r, "UUID", value, "killall velmorm2m");
  if (!identity) return 0;
  const char* user = platform_nvram_get(r, "TUTK_USERNAME");
  const char* password = platform_nvram_get(r, "TUTK_PASSWORD");
  platform_nvram_commit(r);
  print_text(r, identity);
  CommandLine line("velmorm2m");
  line.word("-H").value(identity).value(rendezvous_host(r)).word("-B -U").value(or_null(user));
  line.word("-P").value(or_null(password)).background();
  platform_do_system(r, line, kTunnelCommandMs);
  return 1;
}
int getVelmorUuid(request_rec* r, const char*) { return print_setting(r, "UUID"); }

int setP2pUserName(request_rec* r, const char* value) {
  return set_account_text(r, "TUTK_USERNAME", value, "username length > 63<br>");
}
int getP2pUserName(request_rec* r, const char*) { return print_setting(r, "TUTK_USERNAME"); }
int setP2pPwd(request_rec* r, const char* value) {
  return set_account_text(r, "TUTK_PASSWORD", value, "password length > 63");
}
int getP2pPwd(request_rec* r, const char*) { return print_setting(r, "TUTK_PASSWORD"); }
int setSuPwd(request_rec* r, const char* value) { return set_account_text(r, "SU_PASSWORD", value, "password length > 63"); }
int getSuPwd(request_rec* r, const char*) { return print_setting(r, "SU_PASSWORD"); }

// The platform restarts both tunnel programs with the committed account.
int p2pAccountCommit(request_rec* r, const char*) {
  platform_nvram_commit(r);
  apache_dbus_send_str_ret_int(r, "restart", {kPlatformBus, kPlatformAdmin, "restartP2P", 3000});
  return 1;
}

// A secret turns the access point off and starts the client with the Ethernet MAC; none turns the
// access point back on and stops the client. Both settings are stored, or neither, before the client
// is stopped.
int setKelvanuSecret(request_rec* r, const char* value) {
  const size_t length = std::strlen(value);
  if (length == 0) {
    if (!set_settings(r, {{"KelvanuSecret", ""}, {"WifiMode", "AP"}})) return 0;
    platform_nvram_commit(r);
    print_text(r, platform_nvram_get(r, "KelvanuSecret"));
    platform_do_system(r, "killall Kelvanu", kKelvanuCommandMs);
    return 1;
  }
  if (length != kSecretLength || reads_as_option(value)) return 0;
  if (!set_settings(r, {{"KelvanuSecret", value}, {"WifiMode", "OFF"}})) return 0;
  platform_do_system(r, "killall Kelvanu", kKelvanuCommandMs);
  platform_nvram_commit(r);
  const char* mac = apache_dbus_string_message(r, wan_interface(r), kPlatformBus, kPlatformNet, "getMac");
  const char* secret = platform_nvram_get(r, "KelvanuSecret");
  print_text(r, secret);
  if (mac && secret) platform_do_system(r, CommandLine("Kelvanu").value(mac).value(secret), kKelvanuCommandMs);
  return 1;
}
int getKelvanuSecret(request_rec* r, const char*) { return print_setting(r, "KelvanuSecret"); }

int setMarleskUuid(request_rec* r, const char* value) {
  if (reads_as_option(value) || !set_setting(r, "MarleskUuid", value)) return 0;
  const char* stored = platform_nvram_get(r, "MarleskUuid");
  if (*or_empty(stored))
    platform_do_system(r, CommandLine("p2pproxyserver").value(stored).background(), kProxyCommandMs);
  else
    platform_do_system(r, "killall p2pproxyserver", kProxyCommandMs);
  platform_nvram_commit(r);
  print_text(r, stored);
  return 1;
}
int getMarleskUuid(request_rec* r, const char*) { return print_setting(r, "MarleskUuid"); }

// Blocks the request for up to 300 s.
int refreshZonthera(request_rec* r, const char*) {
  apache_dbus_send_int_ret_int(r, 1, {kPlatformBus, kPlatformZonthera, "refresh", kZontheraRefreshMs});
  return 1;
}

int test433(request_rec* r, const char* value) {
  const char* pulses = decimal_reading(value) != 0 ? kPulsesOn : kPulsesOff;
  apache_dbus_string_message(r, pulses, kKelvanuBus, kKelvanuIface, "test");
  return 1;
}

}  // namespace dravon::webapi
