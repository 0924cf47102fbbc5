// The Wi-Fi, WAN, PPPoE, time-client and time-zone keywords through a real Apache. The platform
// stand-in runs as the server children's user, so that both write the board's NVRAM files; the
// Wi-Fi survey comes from a stand-in driver tool first on the server's PATH; the recorded command
// lines are run through a shell against stand-in programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "dravonlog.h"
#include "standin_programs.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A request value as a client sends it: encoded twice, as "network.cgi" decodes values twice.
std::string kw(const std::string& keyword, const std::string& value) {
  return keyword + "=" + url_encode(url_encode(value));
}

constexpr const char* kMasquerade =
    "(not a simple command) iptables -t nat -C POSTROUTING -o ppp0 -j MASQUERADE || "
    "iptables -t nat -A POSTROUTING -o ppp0 -j MASQUERADE";

// The driver tool's listing: a header, networks at fixed columns, a 3-character line that ends the
// listing, and a network after it that is never shown.
constexpr const char* kSurvey =
    "Ch  SSID                             BSSID               Security               Signal(%)W-Mode\n"
    "1   Home Net                         00:11:22:33:44:55   WPA2PSK/AES            90       11b/g/n\n"
    "11  NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN aa:bb:cc:dd:ee:ff   WPA1PSKWPA2PSK/TKIPAES 100      11b/g/n\n"
    "6   Cafe  Two                        00:00:00:00:00:01   NONE\n"
    "abc\n"
    "9   Hidden                           00:00:00:00:00:02   NONE                   5        11b\n";

class NetworkKeywords : public WebFixture {
 protected:
  NetworkKeywords() : WebFixture(PlatformRun::as_web_user, "wifi_scan= Spaced Net \t,Other\n") {}

  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(write_file_atomic(root("/standins/survey.txt"), kSurvey));
    tools_.add("iwpriv", "[ \"$2\" = get_site_survey ] && cat \"$(dirname \"$0\")/survey.txt\"; exit 0");
    tools_.add("sleep");
    start({tools_.path_setting(), "TZ=JST-9"});
  }

  StandinPrograms tools_{root("/standins"), root("/tmp/standins.record")};
};

TEST_F(NetworkKeywords, WifiSettings) {
  const std::string name32(32, 'n'), pass32(32, 'p');
  const std::string utf8_32 = [] {  // 16 two-byte characters
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xc3\xa9";
    return s;
  }();
  check({
      {"setwifimode=STA", "setwifimode done", {}, {{"WifiMode", "STA"}}},
      {"setwifimode=off", "setwifimode done", {}, {{"WifiMode", "OFF"}}},
      {"setwifimode=Sta", "setwifimode done", {}, {{"WifiMode", "STA"}}},
      {"setwifimode=", "setwifimode done", {}, {{"WifiMode", "AP"}}},
      {"setwifimode=sta", "setwifimode done", {}, {{"WifiMode", "STA"}}},
      {"setwifimode=auto", "setwifimode done", {}, {{"WifiMode", "AP"}}},
      {"getwifimode=1", "AP<br>getwifimode done", {}},
      // Limits count bytes: 32 are stored, 33 refused before anything is stored.
      {kw("setapssid", name32), name32 + "<br>setapssid done", {}, {{"SSID1", name32}}},
      {kw("setapssid", name32 + "x"), "ssid string length must small than 32<br>setapssid failed", {},
       {{"SSID1", name32}}},
      {kw("setstassid", utf8_32), utf8_32 + "<br>setstassid done", {}, {{"STA_SSID1", utf8_32}}},
      {kw("setstassid", utf8_32 + "x"), "ssid string length must small than 32<br>setstassid failed", {},
       {{"STA_SSID1", utf8_32}}},
      {"getapssid=1", name32 + "<br>getapssid done", {}},
      {"getstassid=1", utf8_32 + "<br>getstassid done", {}},
      {kw("setappwd", pass32), pass32 + "<br>setappwd done", {}, {{"WPAPSK", pass32}}},
      {kw("setappwd", pass32 + "x"), "setappwd failed", {}, {{"WPAPSK", pass32}}},
      // The echoed pass phrase cannot add markup; it is stored as sent.
      {kw("setstapwd", "<b>&\"x"), "&lt;b&gt;&amp;&quot;x<br>setstapwd done", {}, {{"STA_WPAPSK", "<b>&\"x"}}},
      {kw("setstapwd", pass32 + "y"), "setstapwd failed", {}, {{"STA_WPAPSK", "<b>&\"x"}}},
      {"getappwd=1", pass32 + "<br>getappwd done", {}},
      {"getstapwd=1", "<b>&\"x<br>getstapwd done", {}},
      // The platform's own answers.
      {"stalinkstatus=1", "disconnected<br>stalinkstatus done", {}},
      {"getssidlist=1", "Spaced Net<br>Other<br>getssidlist done", {}},
      {"wificommit=1", "wificommit done", {"platform: wifi commit"}},
      {"wifi_carrier=1", "wifi_carrier done", {"wifi_carrier.sh &"}},
  });
  // Nothing above commits: the settings wait for "wificommit".
  std::string ap = network("getwifiapmd5=1"), sta = network("getwifistamd5=1");
  EXPECT_THAT(ap, MatchesRegex("[0-9a-f]{32}<br>getwifiapmd5 done"));
  EXPECT_THAT(sta, MatchesRegex("[0-9a-f]{32}<br>getwifistamd5 done"));
  EXPECT_NE(ap.substr(0, 32), sta.substr(0, 32));
  EXPECT_THAT(logged("apache", 3), HasSubstr("ssid:  Spaced Net \t<br>"));
  EXPECT_THAT(logged("apache", 3), HasSubstr("enter setWifiMode, value: 'auto'\n"));
}

// The country region goes through the board's library from the server's child, beside the
// platform's own writes to the same store.
TEST_F(NetworkKeywords, CountryRegionThroughTheBoardLibrary) {
  check({
      {"set_wifi_country_region=31", "set_wifi_country_region done", {}, {{"CountryRegion", "31"}}},
      {"set_wifi_country_region=5abc", "set_wifi_country_region done", {}, {{"CountryRegion", "5"}}},
      {"set_wifi_country_region=%2B07", "set_wifi_country_region done", {}, {{"CountryRegion", "7"}}},
      {"set_wifi_country_region=8", "set_wifi_country_region failed", {}, {{"CountryRegion", "7"}}},
      {"set_wifi_country_region=-1", "set_wifi_country_region failed", {}, {{"CountryRegion", "7"}}},
      {"set_wifi_country_region=word", "set_wifi_country_region failed", {}, {{"CountryRegion", "7"}}},
      {"set_wifi_country_region=", "set_wifi_country_region failed", {}, {{"CountryRegion", "7"}}},
      {"set_wifi_country_region=99999999999", "set_wifi_country_region failed", {}, {{"CountryRegion", "7"}}},
      {"get_wifi_country_region=1", "7<br>get_wifi_country_region done", {}},
      // The platform reads the same store and keeps writing it; nothing of either is lost.
      {"getnvram=CountryRegion", "7<br>getnvram done", {}},
      {"setapssid=After", "After<br>setapssid done", {}, {{"SSID1", "After"}, {"CountryRegion", "7"}}},
      {"set_wifi_country_region=0", "set_wifi_country_region done", {}, {{"CountryRegion", "0"}, {"SSID1", "After"}}},
  });
  EXPECT_STREQ(nvram_bufget(1, "lan_ipaddr"), "127.0.0.1");  // the seeded settings are still there
}

TEST_F(NetworkKeywords, SiteSurveyFromTheDriverTool) {
  EXPECT_EQ(network("wifiscan=1"),
            "1 Home Net 00:11:22:33:44:55 WPA2PSK/AES 90 11b/g/n<br>"
            "11 NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN aa:bb:cc:dd:ee:ff WPA1PSKWPA2PSK/TKIPAES 100 11b/g/n<br>"
            "6 Cafe  Two 00:00:00:00:00:01 NONE  <br>"
            "wifiscan done");
  EXPECT_THAT(tools_.runs(),
              ElementsAre("iwpriv <ra0> <set> <SiteSurvey=1>", "sleep <5>", "iwpriv <ra0> <get_site_survey>"));
}

TEST_F(NetworkKeywords, WanAddresses) {
  check({
      {"setconnectmode=dhcp", "setconnectmode failed", {}, {{"wanConnectionMode", ""}}},
      {"setconnectmode=", "setconnectmode failed", {}, {{"wanConnectionMode", ""}}},
      {"setconnectmode=DHCP", "setconnectmode done", {}, {{"wanConnectionMode", "DHCP"}}},
      {"setconnectmode=STATIC", "setconnectmode done", {}, {{"wanConnectionMode", "STATIC"}}},
      {"setconnectmode=STATIC%20", "setconnectmode failed", {}, {{"wanConnectionMode", "STATIC"}}},
      {"getconnectmode=1", "STATIC<br>getconnectmode done", {}},
      {"setstaticip=192.168.1.300", "setstaticip failed", {}, {{"wan_ipaddr", ""}}},
      {"setstaticip=255.255.255.255", "setstaticip failed", {}, {{"wan_ipaddr", ""}}},
      {"setstaticip=", "setstaticip failed", {}, {{"wan_ipaddr", ""}}},
      {"setstaticip=192.168.1.10", "setstaticip done", {}, {{"wan_ipaddr", "192.168.1.10"}}},
      // Stored as written, whatever form inet_addr reads.
      {"setnetmask=0xffffff00", "setnetmask done", {}, {{"wan_netmask", "0xffffff00"}}},
      {"setgateway=gw.local", "setgateway failed", {}, {{"wan_gateway", "127.0.0.1"}}},
      {"setgateway=192.168.1.1", "setgateway done", {}, {{"wan_gateway", "192.168.1.1"}}},
      {"setdns=8.8.8.8", "setdns done", {}, {{"wan_primary_dns", "8.8.8.8"}}},
      {"setdns2nd=8.8.4.4", "setdns2nd done", {}, {{"wan_secondary_dns", "8.8.4.4"}}},
      // A piece that is no address fails, the other is still stored; an empty piece is skipped.
      {kw("setdnsserver", "9.9.9.9;x"), "setdnsserver failed", {},
       {{"wan_primary_dns", "9.9.9.9"}, {"wan_secondary_dns", "8.8.4.4"}}},
      {kw("setdnsserver", "x;1.1.1.1"), "setdnsserver failed", {},
       {{"wan_primary_dns", "9.9.9.9"}, {"wan_secondary_dns", "1.1.1.1"}}},
      {kw("setdnsserver", ";1.0.0.1"), "setdnsserver done", {},
       {{"wan_primary_dns", "1.0.0.1"}, {"wan_secondary_dns", "1.1.1.1"}}},
      {kw("setdnsserver", "8.8.8.8;8.8.4.4;x"), "setdnsserver done", {},
       {{"wan_primary_dns", "8.8.8.8"}, {"wan_secondary_dns", "8.8.4.4"}}},
      {"setdnsserver=", "setdnsserver done", {}, {{"wan_primary_dns", "8.8.8.8"}}},
      // The platform's view of the interface.
      {"getip=wan", "127.0.0.1<br>getip done", {}},
      {"getnetmask=wan", "255.0.0.0<br>getnetmask done", {}},
      {"getgateway=wan", "192.168.1.1<br>getgateway done", {}},
      {"getdnsserver=wan", "8.8.8.8<br>getdnsserver done", {}},
      {"commit=1", "commit done", {"platform: initInternet"}},
  });
}

TEST_F(NetworkKeywords, TimeClientAndZones) {
  const std::string row52_name = sdk_gmt_get(51), row6_name = sdk_gmt_get(5), row51_name = sdk_gmt_get(50);
  check({
      {"gettimezone=1", "gettimezone failed", {}},  // never set
      {"disablentpclient=1", "disablentpclient done", {"killall ntpclient"}, {{"NTPDisable", "1"}}},
      {"disablentpclient=0", "disablentpclient done", {"killall ntpclient", "ntp.sh"}, {{"NTPDisable", "0"}}},
      {"disablentpclient=yes", "disablentpclient done", {"killall ntpclient", "ntp.sh"}, {{"NTPDisable", "0"}}},
      {"ntpcommit=1", "ntpcommit done", {"killall ntpclient", "ntp.sh &"}},
      {"setntpserver=", "setntpserver failed", {}, {{"NTPServerIP", ""}}},
      {"setntpserver=pool.ntp.org", "setntpserver done", {}, {{"NTPServerIP", "pool.ntp.org"}}},
      {"getntpserver=1", "pool.ntp.org<br>getntpserver done", {}},
      {"setntpsynctime=0", "setntpsynctime failed", {}, {{"NTPSync", ""}}},
      {"setntpsynctime=abc", "setntpsynctime failed", {}, {{"NTPSync", ""}}},
      {"setntpsynctime=24h", "setntpsynctime done", {}, {{"NTPSync", "24h"}}},
      {"getntpsynctime=1", "24h<br>getntpsynctime done", {}},
      {"settimezone=52", "settimezone done", {}, {{"TimeZone", "IST-5:30"}, {"TZ_name", row52_name}}},
      {"gettimezone=1", "52<br>gettimezone done", {}},
      {"settimezone=53", "settimezone failed", {}, {{"TimeZone", "IST-5:30"}}},
      {"settimezone=0", "settimezone failed", {}, {{"TimeZone", "IST-5:30"}}},
      {"settimezone=x", "settimezone failed", {}, {{"TimeZone", "IST-5:30"}}},
      // Rows that share a label read back as the first of them.
      {"settimezone=6", "settimezone done", {}, {{"TimeZone", "MST_-07"}, {"TZ_name", row6_name}}},
      {"gettimezone=1", "5<br>gettimezone done", {}},
      {"settimezone=51", "settimezone done", {}, {{"TimeZone", "EAT-3"}, {"TZ_name", row51_name}}},
      {"gettimezone=1", "49<br>gettimezone done", {}},
  });
  set_board_setting("TimeZone", "Mars");
  EXPECT_EQ(network("gettimezone=1"), "gettimezone failed");
}

TEST_F(NetworkKeywords, TimeInTheServersZone) {
  std::string body = network("gettime=1");
  ASSERT_THAT(body, MatchesRegex("[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n<br>gettime done"));
  std::tm tm{};
  ASSERT_TRUE(strptime(body.c_str(), "%a %b %d %H:%M:%S %Y", &tm));
  // The server runs nine hours east of UTC.
  long shown = static_cast<long>(timegm(&tm)) - 9 * 3600;
  EXPECT_NEAR(shown, static_cast<long>(std::time(nullptr)), 5);
}

TEST_F(NetworkKeywords, PppoeAccountAndDialUp) {
  check({
      {"pppoeenable=yes", "pppoeenable done", {}, {{"PPPoE_Enable", "yes"}}},  // reads as 0
      {"pppoeenable=2", "pppoeenable failed", {}, {{"PPPoE_Enable", "yes"}}},
      {"pppoeenable=-1", "pppoeenable failed", {}, {{"PPPoE_Enable", "yes"}}},
      {"pppoeenable=1", "pppoeenable done", {}, {{"PPPoE_Enable", "1"}}},
      {"getpppoeenable=1", "1<br>getpppoeenable done", {}},
      {"setpppoeusername=", "setpppoeusername failed", {}, {{"PPPoE_UserName", ""}}},
      {"setpppoepassword=", "setpppoepassword failed", {}, {{"PPPoE_PassWord", ""}}},
      // No account: the client is stopped, none is started, the rule is still made sure of.
      {"pppoecommit=1", "pppoecommit done", {"killall pppoecd", kMasquerade}},
      {"setpppoeusername=alice", "setpppoeusername done", {}, {{"PPPoE_UserName", "alice"}}},
      {"pppoecommit=1", "pppoecommit done", {"killall pppoecd", kMasquerade}},
      {"setpppoepassword=pw-1", "setpppoepassword done", {}, {{"PPPoE_PassWord", "pw-1"}}},
      {"getpppoeusername=1", "alice<br>getpppoeusername done", {}},
      {"getpppoepassword=1", "pw-1<br>getpppoepassword done", {}},
      {"pppoecommit=1",
       "pppoecommit done",
       {"killall pppoecd",
        "pppoecd eth2.2 -P 1 -u alice -p pw-1 -r 1492 -t 1492 -i 0 -I 30 -N 5 -T 5 -C pppoe_down -k -R",
        kMasquerade}},
  });
  std::string log = logged("apache");
  EXPECT_THAT(log, HasSubstr("pppoecommit, user: alice\n"));
  EXPECT_THAT(log, Not(HasSubstr("pw-1")));
}

// Secrets set through the keywords appear in no log record of any process.
TEST_F(NetworkKeywords, PassPhrasesAreNeverLogged) {
  for (const char* q : {"setappwd=wifi-ap-secret", "setstapwd=wifi-sta-secret", "setpppoeusername=bob",
                        "setpppoepassword=dial-secret", "pppoecommit=1", "getappwd=1", "getpppoepassword=1"})
    EXPECT_THAT(network(q), HasSubstr(" done")) << q;
  std::string log = logged("", 0, 2048);
  EXPECT_THAT(log, HasSubstr("bob"));
  for (const char* secret : {"wifi-ap-secret", "wifi-sta-secret", "dial-secret"})
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
}

// The recorded lines run by a shell against stand-ins that record their arguments: every quote,
// separator, substitution and line feed of the account reaches `pppoecd` inside one argument, and
// the masquerading rule is added once however often the account is committed.
TEST_F(NetworkKeywords, RecordedLinesRunAsOneArgumentPerValue) {
  const std::string marker = root("/tmp/injected");
  auto hostile = [&](const std::string& tag) {
    return tag + "'\"; touch " + marker + "; $(touch " + marker + ") `touch " + marker + "` \\\n-x &";
  };
  const std::string user = hostile("-u"), pass = hostile("p");
  EXPECT_EQ(network(kw("setpppoeusername", user)), "setpppoeusername done");
  EXPECT_EQ(network(kw("setpppoepassword", pass)), "setpppoepassword done");
  EXPECT_EQ(network("pppoecommit=1"), "pppoecommit done");
  EXPECT_EQ(network("pppoecommit=1"), "pppoecommit done");

  StandinPrograms shell_tools(root("/shell-standins"), root("/shell-standins.record"));
  shell_tools.add("killall");
  shell_tools.add("pppoecd");
  shell_tools.add("iptables",
                  "rules=\"$(dirname \"$0\")/rules\"; op=$3; shift 3\n"
                  "if [ \"$op\" = -C ]; then grep -qxF -- \"$*\" \"$rules\" 2>/dev/null; else echo \"$*\" >>\"$rules\"; fi");
  auto lines = do_system_lines();
  EXPECT_EQ(lines.size(), 6u);
  for (const auto& line : lines) shell_tools.run_shell(line);

  const std::string dial = "pppoecd <eth2.2> <-P> <1> <-u> <" + user + "> <-p> <" + pass +
                           "> <-r> <1492> <-t> <1492> <-i> <0> <-I> <30> <-N> <5> <-T> <5> <-C> <pppoe_down> <-k> <-R>";
  const std::string check = "iptables <-t> <nat> <-C> <POSTROUTING> <-o> <ppp0> <-j> <MASQUERADE>";
  const std::string add = "iptables <-t> <nat> <-A> <POSTROUTING> <-o> <ppp0> <-j> <MASQUERADE>";
  EXPECT_THAT(shell_tools.runs(), ElementsAre("killall <pppoecd>", dial, check, add, "killall <pppoecd>", dial, check));
  struct stat st;
  EXPECT_NE(::stat(marker.c_str(), &st), 0) << "a value ran as a command";
}

// Without the platform: getters print "(null)", the calls that need its answer fail, the country
// region still goes through the board's library.
TEST(NetworkKeywordsAlone, WithoutThePlatform) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct NoPlatform : WebFixture {
    NoPlatform() : WebFixture(PlatformRun::none) {}
    void TestBody() override {}
  } ground;
  ground.start();
  ground.check({
      {"getwifimode=1", "(null)<br>getwifimode done", {}},
      // A set the platform does not confirm fails.
      {"setapssid=Net", "setapssid failed", {}},
      {"setappwd=pw", "setappwd failed", {}},
      {"stalinkstatus=1", "(null)<br>stalinkstatus done", {}},
      {"getwifiapmd5=1", "(null)<br>getwifiapmd5 done", {}},
      {"getssidlist=1", "getssidlist failed", {}},
      {"wificommit=1", "wificommit failed", {}},
      {"getip=1", "getip failed", {}},
      {"gettimezone=1", "gettimezone failed", {}},
      {"pppoecommit=1", "pppoecommit done", {}},
      {"set_wifi_country_region=3", "set_wifi_country_region done", {}, {{"CountryRegion", "3"}}},
      {"get_wifi_country_region=1", "3<br>get_wifi_country_region done", {}},
  });
}

// The board's interface names are module settings.
TEST(NetworkKeywordsAlone, InterfaceNamesAreSettings) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct Ground : WebFixture {
    void TestBody() override {}
  } ground;
  StandinPrograms tools(ground.root("/standins"), ground.root("/tmp/standins.record"));
  tools.add("iwpriv");
  tools.add("sleep");
  ground.set_board_setting("PPPoE_UserName", "u");
  ground.set_board_setting("PPPoE_PassWord", "p");
  ground.start({tools.path_setting(), "DRAVON_WEB_WIFI_INTERFACE=wlan0", "DRAVON_WEB_WAN_INTERFACE=eth0"});
  EXPECT_EQ(ground.network("wifiscan=1"), "wifiscan done");
  EXPECT_THAT(tools.runs(),
              ElementsAre("iwpriv <wlan0> <set> <SiteSurvey=1>", "sleep <5>", "iwpriv <wlan0> <get_site_survey>"));
  EXPECT_EQ(ground.network("pppoecommit=1"), "pppoecommit done");
  EXPECT_THAT(ground.do_system_commands(),
              ElementsAre("killall pppoecd",
                          "pppoecd eth0 -P 1 -u u -p p -r 1492 -t 1492 -i 0 -I 30 -N 5 -T 5 -C pppoe_down -k -R",
                          kMasquerade));
}

}  // namespace
}  // namespace dravon::test
