// The agent's texts: command and URL builders, the file lists, the settings and the small text
// helpers, exactly as the board prints them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portal.h"
#include "services.h"
#include "settings.h"
#include "shell_tools.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

class Texts : public ::testing::Test {
 protected:
  void settings(const std::string& text) { std::ofstream(root_ / "etc/tavlo_init.conf") << text; }
  void SetUp() override { std::filesystem::create_directories(root_ / "etc"); }

  dravon::test::TempRoot root_;
  std::string folder() const { return root_.path() + "/mnt/DravonData/tavlo"; }
};

TEST_F(Texts, CommandTexts) {
  EXPECT_EQ(toCmd(true, "mkdir -p %s", "/x"), "mkdir -p /x >/dev/null 2>&1");
  EXPECT_EQ(toCmd(false, "chmod 755 %s ", "/a/b"), "chmod 755 /a/b ");
  EXPECT_EQ(toCmd(false, "%s %s", "/p", "001122AABBCC"), "/p 001122AABBCC");
  // The longest command passes whole.
  const std::string longest(1023, 'x');
  EXPECT_EQ(toCmd(false, "%s", longest.c_str()), longest);
  EXPECT_EQ(killAllCmd("tavlo_bootstrap"), "killall tavlo_bootstrap 1>/dev/null 2>&1");
}

TEST_F(Texts, PathsAreBareOnlyWhenNothingInThemIsSpecialToTheShell) {
  const struct {
    std::string path, word;
  } cases[] = {
      {"/mnt/DravonData/tavlo/tavlo_bootstrap", "/mnt/DravonData/tavlo/tavlo_bootstrap"},
      {"/tmp/a-b_c.d/E9", "/tmp/a-b_c.d/E9"},
      {"/tmp/with blank/x", "'/tmp/with blank/x'"},
      {"/tmp/it's", "'/tmp/it'\\''s'"},
      {"/tmp/$(reboot);x", "'/tmp/$(reboot);x'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellWord(c.path), c.word) << c.path;
}

TEST_F(Texts, DataFolderUnderTheRootPrefix) {
  EXPECT_EQ(getCameraFolder(), folder());
  EXPECT_EQ(getCameraPath("tavlo_bootstrap"), folder() + "/tavlo_bootstrap");
  EXPECT_EQ(getLibPath("liblzo2.so.2"), folder() + "/liblzo2.so.2");
}

TEST_F(Texts, Split) {
  const struct {
    std::string text;
    char delim;
    Lines fields;
  } cases[] = {
      {"a,,b,,c", ',', {"a", "b"}},  // the second empty field ends the split
      {"x\r\ny\r\n", '\n', {"x", "y"}},
      {"a,b,c", ',', {"a", "b", "c"}},
      {",a,b", ',', {"a", "b"}},
      {"a,\r,b,,c", ',', {"a", "b"}},  // a field that is only a carriage return is an empty field
      {"", ',', {}},
      {"one", ',', {"one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.delim), c.fields) << c.text;
  // The first form appends to what the list holds and returns it.
  Lines out{"kept"};
  EXPECT_EQ(&split("p;q", ';', out), &out);
  EXPECT_EQ(out, (Lines{"kept", "p", "q"}));
}

TEST_F(Texts, FirstLineAndIndex) {
  const struct {
    std::string text, first;
  } lines[] = {{"", ""},     {"one", "one"}, {"one\ntwo", "one"},   {"one\r\ntwo", "one"},
               {"\n", ""},   {"a\rb\n", "a"}, {"\n\nthird", ""}, {"\nsecond", "second"}};
  for (const auto& c : lines) EXPECT_EQ(getFirstLine(c.text), c.first) << c.text;

  EXPECT_EQ(strIndexOf("abxyz", "xyz"), 2);
  EXPECT_EQ(strIndexOf("abxyz", "q"), -1);
  EXPECT_EQ(strIndexOf("abc", ""), 0);
  EXPECT_TRUE(isToRemove(':'));
  EXPECT_FALSE(isToRemove('-'));
}

TEST_F(Texts, Settings) {
  EXPECT_EQ(loadPortalSettings().portalHost, kDefaultPortalHost);
  EXPECT_EQ(loadPortalSettings().portalPort, 80);
  settings("# portal\nportal_host=portal.example\nportal_port=8080\n");
  EXPECT_EQ(loadPortalSettings().portalHost, "portal.example");
  EXPECT_EQ(loadPortalSettings().portalPort, 8080);
  for (const char* bad : {"0", "65536", "80x", "", "-1"}) {
    settings(std::string("portal_port=") + bad + "\n");
    EXPECT_EQ(loadPortalSettings().portalPort, 80) << bad;
  }
}

TEST_F(Texts, PortalUrls) {
  settings("portal_host=portal.example\n");
  EXPECT_EQ(checkBootstrapApi("001122AABBCC", "0123456789abcdef0123456789abcdef"),
            "http://portal.example:80/CheckBootstrap.php?MAC=001122AABBCC&BOOTSTRAP_MD5=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(checkBootstrapApi("001122AABBCC", ""),
            "http://portal.example:80/CheckBootstrap.php?MAC=001122AABBCC&BOOTSTRAP_MD5=");
  EXPECT_EQ(getBootstrapApi("001122AABBCC"), "http://portal.example:80/GetBootstrap.php?MAC=001122AABBCC");
  EXPECT_EQ(allowedToConnectApi("M", "V"), "http://portal.example:80/AllowedToConnect.php?MAC=M&Vendor=V");
  EXPECT_EQ(getVpnServerApi("M", "V"), "http://portal.example:80/GetVPNServer.php?MAC=M&Vendor=V");
  EXPECT_EQ(getBeHttpPortApi("M", "S", "V"), "http://portal.example:80/GetBeHttpPort.php?MAC=M&Server=S&Vendor=V");
  EXPECT_EQ(sendNotifyApi(), "http://portal.example:80/monitor/SendNotify.php");
  settings("portal_host=portal.example\nportal_port=8080\n");
  EXPECT_EQ(getBootstrapApi("M"), "http://portal.example:8080/GetBootstrap.php?MAC=M");
}

TEST_F(Texts, BackendUrls) {
  const BackendServer server{"h", "9000", 8080};
  EXPECT_EQ(checkCameraBinaryApi("M", "rtmpd", "d1g", server),
            "http://h:8080/backend_service/checkCameraBinary.php?mac=M&binary_name=rtmpd&binary_md5=d1g");
  EXPECT_EQ(getCameraBinaryApi("M", "rtmpd", server),
            "http://h:8080/backend_service/getCameraBinary.php?mac=M&binary_name=rtmpd");
  EXPECT_EQ(sdSignalApi("M", "1", server), "http://h:8080/backend_service/sdSignal.php?MAC=M&Status=1");
}

TEST_F(Texts, ProgramLists) {
  const std::string f = folder() + "/";
  const struct {
    FileList (*list)();
    FileList entries;
  } cases[] = {
      {getWebsocketBinaries, {{f + "ws-client", "ws-client"}, {f + "curl", "curl"}}},
      {getOpenvpnBinaries,
       {{f + "openvpn", "openvpn"},
        {f + "liblzo2.so.2", "liblzo2.so.2"},
        {f + "libssl.so.1.0.0", "libssl.so.1.0.0"},
        {f + "libcrypto.so.1.0.0", "libcrypto.so.1.0.0"}}},
      {getRtmpdBinaries, {{f + "rtmpd", "rtmpd"}}},
      {getAudioProxyBinaries, {{f + "audio_proxy", "audio_proxy"}}},
      {getP2pPlusBinaries, {{f + "p2p_plus", "p2p_plus"}}},
      {getP2pPlusJingleBinaries, {{f + "p2p_plus_jingle", "p2p_plus_jingle"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list(), c.entries);
}

TEST_F(Texts, ConfigurationLists) {
  const std::string f = folder() + "/";
  const BackendServer server{"h", "9000", 8080};
  const std::string query = "?MAC=001122AABBCC&Server=h&Port=9000&Vendor=V";
  testing::internal::CaptureStderr();
  EXPECT_EQ(getWebsocketConfigs("001122AABBCC", server, "V"),
            (FileList{{f + "TAVLO-WS.config", "http://h:8080/backend_service/GetWebsocketConfig.php" + query}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "try to get: http://h:8080/backend_service/GetWebsocketConfig.php" + query + "\n");
  EXPECT_EQ(getOpenvpnConfigs("001122AABBCC", server, "V"),
            (FileList{{f + "TAVLO.ovpn", "http://h:8080/backend_service/GetVPNConfig.php" + query},
                      {f + "ca.crt", "http://h:8080/backend_service/GetCACertificate.php" + query},
                      {f + "client1.crt", "http://h:8080/backend_service/GetClientCertificate.php" + query},
                      {f + "client1.key", "http://h:8080/backend_service/GetClientKey.php" + query}}));
  EXPECT_EQ(getRtmpdConfigs("001122AABBCC", server),
            (FileList{{f + "rtmpd.lua", "http://h:8080/backend_service/getCameraRtmpdConfig.php?mac=001122AABBCC"}}));
}

TEST_F(Texts, CurlPrefix) {
  EXPECT_EQ(getCurlPrefix(false, 7, 30), "curl --silent --connect-timeout 7 --max-time 30");
  EXPECT_EQ(getCurlPrefix(true, 7, 300), "curl --silent --connect-timeout 7 --max-time 300 --digest");
}

}  // namespace
