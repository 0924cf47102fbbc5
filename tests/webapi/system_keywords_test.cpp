// The system and diagnostics keywords through a real Apache: diagnostics against the watchdog,
// controller and automation stand-ins and a process table under the root's /proc, service
// switches and settings with their command lines, NVRAM and board-seam records, and the MAC family.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "dravonlog.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kDeviceQuery = "{\"control\":{\"cmd\":\"getdevice\",\"uid\":256}}";

class SystemKeywords : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    watchdog_.on_raw("com.DravonTech.watchdog.oom", "getList", [](DBusMessage* reply) {
      dbus::Writer w(reply);
      dbus::Writer s = w.open_struct();
      s << int32_t{1} << "init" << "0\n" << int32_t{4242} << "dravon-sdk" << "-17\n";
      w.close_container(s);
    });
    sdk_.on_raw("com.DravonTech.memory", "getAllocated", [](DBusMessage* reply) {
      dbus::Writer w(reply);
      dbus::Writer s = w.open_struct();
      s << "addr: 0x1, func: main, line: 3" << "allocMemSize: 16";
      w.close_container(s);
    });
    app_.on_raw("com.DravonTech.debug", "memory_debug", [](DBusMessage* reply) {
      dbus::Writer(reply) << std::vector<std::string>{"heap 12", "lists 3"};
    });
    start({"DRAVON_WEB_TEST_MAX=4"});
  }

  std::string board_record() const { return read_file(root("/var/log/board.log")).value_or(""); }
  void process(int pid, const std::string& program, const std::string& status) {
    std::string dir = root("/proc/" + std::to_string(pid));
    ASSERT_TRUE(make_dirs(dir));
    ASSERT_TRUE(write_file_atomic(dir + "/cmdline", program + '\0'));
    if (!status.empty()) {
      ASSERT_TRUE(write_file_atomic(dir + "/status", status));
    }
  }
};

TEST_F(SystemKeywords, Diagnostics) {
  process(20, "platform", "Name:\tplatform\nVmSize:\t  1000 kB\n");
  process(30, "httpd", "");  // no status: -1
  process(31, "httpd", "VmSize:\t  5 kB\n");
  process(40, "dravon-sdk", "VmSize:\t  3000 kB\n");
  check({
      // The score keeps its line end; the automation daemon does not run here.
      {"listOOM=1", "  0\n    1 init<br>-17\n 4242 dravon-sdk<br>listOOM done", {}},
      {"listAllocated=1", "addr: 0x1, func: main, line: 3<br>allocMemSize: 16<br>listAllocated done", {}},
      {"memdbg=1", "***** app *****<br>heap 12<br>lists 3<br><br>memdbg done", {}},
      {"memusage=1",
       "{\"dravon-sdk\":{\"VmSize\":3000},\"httpd\":{\"VmSize\":-1},\"platform\":{\"VmSize\":1000}}<br>memusage done",
       {}},
      {"listnvram=lan_", "lan_ipaddr=127.0.0.1<br>lan_netmask=255.0.0.0<br>listnvram done", {}},
      {"listnvram=nothing", "listnvram done", {}},
      {"getnvram=lan_ipaddr", "127.0.0.1<br>getnvram done", {}},
      {"getplatform=1", "KVQB<br>getplatform done", {}},
      {"getswversion=1", "1.90<br>2024-01-02 03:04:05<br>getswversion done", {}},
  });
  EXPECT_THAT(network("uptime=1"), MatchesRegex("[0-9]+<br>uptime done"));
}

TEST_F(SystemKeywords, LoadTestSendsAtMostItsBound) {
  const std::pair<const char*, const char*> rows[] = {
      {"3", "in testAPI, value: 3<br>test done"},
      {"-1", "in testAPI, value: -1<br>test done"},
      {"word", "in testAPI, value: word<br>test done"},
      // The bound (4 here) caps a large count; the echoed value cannot add markup.
      {"1000000%253Cb%253E", "in testAPI, value: 1000000&lt;b&gt;<br>test done"},
  };
  for (auto [value, body] : rows) EXPECT_EQ(network(std::string("test=") + value), body) << value;
  EXPECT_EQ(sdk_.received("command"), std::vector<std::string>(7, kDeviceQuery));
}

TEST_F(SystemKeywords, ServiceSwitchesAndSettings) {
  nvram_bufset(1, "HostName", "old");
  check({
      {"enableTelnetd=1", "enableTelnetd done", {"telnetd &"}},
      {"enableTelnetd=0", "enableTelnetd done", {"killall telnetd"}},
      {"enableTelnetd=yes", "enableTelnetd failed", {}},
      {"enableFtpd=1", "1<br>enableFtpd done", {"ftpd.sh &"}, {{"enableFtpd", "1"}}},
      {"enableFtpd=0", "0<br>enableFtpd done", {"killall inetd"}, {{"enableFtpd", "0"}}},
      {"enableFtpd=yes", "yes<br>enableFtpd failed", {}, {{"enableFtpd", "yes"}}},
      {"settestmode=1", "1<br>settestmode done", {}, {{"testmode", "1"}}},
      {"gettestmode=1", "1<br>gettestmode done", {}},
      {"sethostname=gw-01", "sethostname done", {}, {{"HostName", "gw-01"}}},
      {"gethostname=1", "gw-01<br>gethostname done", {}},
      {"setlanguage=2", "setlanguage done", {}, {{"language", "2"}}},
      {"getlanguage=1", "2<br>getlanguage done", {}},
      {"setzwavemodule=usb", "usb<br>setzwavemodule done", {"killall dravon-sdk", "dravon-sdk -u /dev/ttyACM0 &"},
       {{"zwaveModule", "usb"}}},
      {"setzwavemodule=uart", "uart<br>setzwavemodule done", {"killall dravon-sdk", "dravon-sdk -u /dev/ttyS0 &"}},
      {"getzwavemodule=1", "uart<br>getzwavemodule done", {}},
      // The platform's edition switch restarts the gateway.
      {"setcustomername=eVanto", "setcustomername done", {"platform: reboot"}, {{"customerName", "eVanto"}}},
      {"getcustomername=1", "eVanto m<br>getcustomername done", {}},
      {"setcustomername=Other", "setcustomername done", {"platform: reboot"}},
      {"getcustomername=1", "Other<br> ngetcustomername done", {}},
      {"setcustomername=", "setcustomername done", {"platform: reboot"}, {{"customerName", ""}}},
      {"getcustomername=1", "<br> ngetcustomername done", {}},
  });
  EXPECT_THAT(watchdog_.received("stopTracking"), ElementsAre("1", "0", "1", "0"));
  EXPECT_EQ(board_record(), "sethostname gw-01\n");

  // Back to the platform's defaults.
  check({{"resetconfig=all", "resetconfig done", {"platform: reset"}, {{"HostName", ""}, {"zwaveModule", "uart"}}}});

  EXPECT_EQ(network("reboot=1"), "reboot done");
  EXPECT_EQ(board_record(), "sethostname gw-01\nreboot\n");
  EXPECT_THAT(sdk_.received("command"), ElementsAre("LOGO 1"));
}

TEST_F(SystemKeywords, BackupCopiesThePartitionsAndTheZWaveMemory) {
  check({{"backupDravonData=1",
          "backupDravonData done",
          {"cp /dev/mtd4 /media/systeminfo", "cp /dev/mtd6 /media/DravonData", "cp /dev/mtd2 /media/config",
           "cp /dev/mtd3 /media/factory", "mkdir /media/sda1/KVQB", "cp /dev/mtd4 /media/sda1/KVQB/systeminfo",
           "cp /dev/mtd6 /media/sda1/KVQB/DravonData", "cp /dev/mtd2 /media/sda1/KVQB/config",
           "cp /dev/mtd3 /media/sda1/KVQB/factory", "mkdir /media/mmcblk0p1/KVQB",
           "cp /dev/mtd4 /media/mmcblk0p1/KVQB/systeminfo", "cp /dev/mtd6 /media/mmcblk0p1/KVQB/DravonData",
           "cp /dev/mtd2 /media/mmcblk0p1/KVQB/config", "cp /dev/mtd3 /media/mmcblk0p1/KVQB/factory"}}});
  EXPECT_THAT(sdk_.received("name"), ElementsAre("NVM_ext_write_to_file"));
}

TEST_F(SystemKeywords, MacAddresses) {
  check({
      {"setMAC=00:11:22:33:44:ff",
       "eth: 00:11:22:33:44:ff<br>wifi: 00:11:22:33:45:00<br>setMAC done",
       {"setmac -l 00:11:22:33:44:ff -w 00:11:22:33:45:00", "reboot &"},
       {{"macType", "Dravon"},
        {"DeviceName", "KVQB-00:11:22:33:44:ff"},
        {"SSID1", "KVQB-00:11:22:33:45:00"},
        {"WAN_MAC_ADDR", "00:11:22:33:44:ff"}}},
      // The carry stops at the fourth byte; the Wi-Fi address of the maker's prefix names the
      // network without the model.
      {"setMAC=00:4F:60:FF:FF:FF", "eth: 00:4f:60:ff:ff:ff<br>wifi: 00:4f:60:00:00:00<br>setMAC done",
       {"setmac -l 00:4f:60:ff:ff:ff -w 00:4f:60:00:00:00", "reboot &"}, {{"SSID1", "KVQB-00:4f:60:00:00:00"}}},
      {"setMAC=00:4f:61:00:00:ff", "eth: 00:4f:61:00:00:ff<br>wifi: 00:4f:61:00:01:00<br>setMAC done",
       {"setmac -l 00:4f:61:00:00:ff -w 00:4f:61:00:01:00", "reboot &"}, {{"SSID1", "brevolt-00-4f-61-00-01-00"}}},
      {"setWifiMAC=00:4F:61:aa:bb:cc", "wifi: 00:4f:61:aa:bb:cc<br>setWifiMAC done", {"setmac -w 00:4f:61:aa:bb:cc"},
       {{"SSID1", "brevolt-00-4f-61-aa-bb-cc"}}},
      // The device name of "setEthMAC" carries the bytes in reverse order.
      {"setEthMAC=00:11:22:33:44:55", "eth: 00:11:22:33:44:55<br>setEthMAC done", {"setmac -l 00:11:22:33:44:55"},
       {{"DeviceName", "KVQB-55:44:33:22:11:00"}}},
      {"getMAC=1", "eth: 00:1d:c9:00:00:01<br>wifi: 00:1d:c9:00:00:02<br>getMAC done", {}},
      // Five groups: nothing but the error log.
      {"setMAC=00:11:22:33:44", "setMAC failed", {}, {{"DeviceName", "KVQB-55:44:33:22:11:00"}}},
      {"setEthMAC=00:11:22:33:44", "setEthMAC failed", {}},
      {"setWifiMAC=00:11:22:33:44", "setWifiMAC failed", {}, {{"SSID1", "brevolt-00-4f-61-aa-bb-cc"}}},
  });
  EXPECT_EQ(logged("apache", 6), "setMac: ethMAC error.\nsetMac: eth MAC error.\nsetMac: Wifi MAC error.\n");
}

TEST(SystemKeywordsAlone, WithoutTheDaemons) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct NoDaemons : WebFixture {
    void TestBody() override {}
  } ground;
  ground.start({}, false);
  // No automation daemon: no memory report of it, and none in the process table.
  EXPECT_EQ(ground.network("memdbg=1"), "memdbg failed");
  EXPECT_EQ(ground.network("memusage=1"), "{}<br>memusage done");
}

}  // namespace
}  // namespace dravon::test
