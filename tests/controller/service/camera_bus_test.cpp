// Cameras through the dravon-sdk program on a private bus. With the camera stub in the test's own
// network namespace (multicast on loopback): discovery, inclusion with the stub's digest check,
// the record back from flash after a restart, exclusion, the module reset. With Debian's wsdd as
// the independent WS-Discovery peer in the other end of a veth pair: its Hello (no "onvif" scope) is
// listed as kind 2.
#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bus_watch.h"
#include "camera_stub.h"
#include "dravon/mtd.h"
#include "gateway_env.h"
#include "loopback_netns.h"
#include "netns_sweep.h"
#include "process.h"

using dravon::test::CameraStub;
using dravon::test::eventually;
using dravon::test::Process;

namespace {

constexpr int kPort = 18080;

std::string Json(const std::string& request) {
  return dravon::test::run({"dbus-send", "--system", "--print-reply=literal", "--reply-timeout=30000",
                            "--dest=com.dravon-tech.www.sdk", "/com/DravonTech/sdk",
                            "com.DravonTech.json.command.command", "string:" + request},
                           std::chrono::seconds(40))
      .out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool IsEvent(DBusMessage* m, uint16_t code, uint16_t gid) {
  dbus_uint16_t c = 0, g = 0;
  return dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT16, &c, DBUS_TYPE_UINT16, &g, DBUS_TYPE_INVALID) &&
         c == code && g == gid;
}

// The daemon and its ground; `prefix` runs it in another network namespace ("ip netns exec NS").
class CameraDaemon : public ::testing::Test {
 protected:
  // `interfaces`: where the daemon's WS-Discovery runs.
  void StartGround(const std::string& interfaces) {
    env_ = std::make_unique<dravon::test::GatewayEnv>();
    mkdir((env_->root().path() + "/mnt").c_str(), 0755);
    mkdir((env_->root().path() + "/etc").c_str(), 0755);
    std::ofstream(env_->root().path() + "/etc/dravon-sdk.conf") << "discovery_interfaces=" << interfaces << "\n";
    ASSERT_TRUE(dravon::mtd::create_flash(
        {{"ALL", 0x40000}, {"Bootloader", 0x10000}, {"Config", 0x10000}, {"Factory", 0x10000}, {"DeviceDB", 0x40000}}));
  }
  void StartSdk(const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    for (const char* a : {DRAVON_SDK_BIN, "-u", "/dev/ttyS0", "-s", "/mnt/DravonData"}) argv.push_back(a);
    sdk_ = Process::start(argv);
    ASSERT_TRUE(env_->wait_for_name("com.dravon-tech.www.sdk", std::chrono::seconds(10)));
    // WS-Discovery is open once its port is bound in the daemon's namespace (the group is joined
    // right after).
    std::vector<std::string> udp = prefix;
    udp.push_back("cat");
    udp.push_back("/proc/net/udp");
    ASSERT_TRUE(eventually([&] { return Has(dravon::test::run(udp).out, ":0E76 "); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  void TearDown() override { sdk_.stop(); }

  std::unique_ptr<dravon::test::GatewayEnv> env_;
  Process sdk_;
};

class CameraOnLoopback : public CameraDaemon {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::test::EnterLoopbackMulticastNetns());
    StartGround("lo");
  }
};

TEST_F(CameraOnLoopback, DiscoverIncludeRestartExcludeReset) {
  StartSdk();
  CameraStub stub(env_->root().path(), kPort, {"--password", "Kx7pw", "--hostname", "frontdoor", "--no-hello"});
  ASSERT_TRUE(stub.ready());
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"wsdiscovery","uid":768}})"), R"("respcode":100)"));
  const std::string listed = Json(R"({"control":{"cmd":"wslist","uid":768}})");
  EXPECT_TRUE(Has(listed, R"("url":"http://127.0.0.1:18080/onvif/device_service")")) << listed;

  sdktest::SignalWatch watch;
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"adddevice","uid":768,"userID":"admin","password":"Kx7pw",)"
                       R"("ip":"127.0.0.1","port":18080}})"),
                  R"("respcode":100)"));
  EXPECT_TRUE(watch.WaitFor("triggerAPP", [](DBusMessage* m) { return IsEvent(m, 1002, 769); }));
  EXPECT_TRUE(Has(stub.requests(), R"("path": "/onvif/device_service", "action": "GetCapabilities", "user": "admin", "digest_ok": true)"))
      << stub.requests();
  const std::string dev = Json(R"({"control":{"cmd":"getdevice","uid":769}})");
  EXPECT_TRUE(Has(dev, R"("name":"frontdoor")")) << dev;
  EXPECT_TRUE(Has(dev, R"("functype":47)")) << dev;
  // The log holds the include, never the password.
  EXPECT_TRUE(sdktest::Logged("onvif_cmd_include (pDevice->gid: 769)"));
  EXPECT_FALSE(sdktest::Logged("Kx7pw"));

  // The save reaches the flash; after a restart the camera (record 0x25) is back.
  const auto image = [] { return Slurp(dravon::mtd::partition_path(4)).substr(0, 4) == "\x5A\x5A\xA5\xA5"; };
  ASSERT_TRUE(eventually(image, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  sdk_.stop();
  StartSdk();
  const std::string again = Json(R"({"control":{"cmd":"getdevice","uid":769}})");
  EXPECT_TRUE(Has(again, R"("name":"frontdoor")")) << again;
  EXPECT_TRUE(Has(again, R"("url":"http://127.0.0.1:18080/onvif/device_service")")) << again;

  // A silent known camera keeps its device when included again.
  stub.stop();
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"include","uid":768,"userID":"admin","password":"Kx7pw",)"
                       R"("url":"http://127.0.0.1:18080/onvif/device_service"}})"),
                  R"("respcode":105)"));
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"getdevice","uid":769}})"), R"("name":"frontdoor")"));

  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"deldevice","uid":768}})"), R"("respcode":102)"));
  sdktest::SignalWatch removed;
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"deldevice","uid":769}})"), R"("respcode":100)"));
  EXPECT_TRUE(removed.WaitFor("triggerAPP", [](DBusMessage* m) { return IsEvent(m, 1003, 769); }));
  EXPECT_FALSE(Has(Json(R"({"control":{"cmd":"getdevice","uid":769}})"), R"("functype":47)"));

  // The module reset removes every camera.
  CameraStub two(env_->root().path(), kPort + 1, {"--cameras", "2", "--no-discovery"});
  ASSERT_TRUE(two.ready());
  for (int port : {kPort + 1, kPort + 2})
    EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"adddevice","uid":768,"ip":"127.0.0.1","port":)" +
                         std::to_string(port) + "}}"),
                    R"("respcode":100)"));
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"getdevice","uid":770}})"), R"("functype":47)"));
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"resethw","uid":768}})"), R"("respcode":100)"));
  const std::string after = Json(R"({"control":{"cmd":"getdevice","uid":768}})");
  EXPECT_FALSE(Has(after, R"("functype":47)")) << after;
}

TEST_F(CameraOnLoopback, CameraWithoutProfilesIsNotAdded) {
  StartSdk();
  CameraStub stub(env_->root().path(), kPort, {"--fault", "noprofiles", "--no-discovery"});
  ASSERT_TRUE(stub.ready());
  sdktest::SignalWatch watch;
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"adddevice","uid":768,"ip":"127.0.0.1","port":18080}})"),
                  R"("respcode":105)"));
  EXPECT_TRUE(watch.WaitFor("triggerAPP", [](DBusMessage* m) { return IsEvent(m, 105, 768); }));
  EXPECT_FALSE(Has(Json(R"({"control":{"cmd":"getdevice","uid":769}})"), R"("functype":47)"));
}

// wsdd in namespace B announces itself over the veth pair to the daemon in namespace A.
class CameraWithWsdd : public CameraDaemon {
 protected:
  void SetUp() override {
    nsA_ = "dravon-cam-a-" + std::to_string(getpid());
    nsB_ = "dravon-cam-b-" + std::to_string(getpid());
    dravon::test::sweep_stale_netns("dravon-cam-a-");
    dravon::test::sweep_stale_netns("dravon-cam-b-");
    const std::string setup = "ip netns add " + nsA_ + " && ip netns add " + nsB_ + " && ip link add cama type veth peer name camb" +
                              " && ip link set cama netns " + nsA_ + " && ip link set camb netns " + nsB_ +
                              " && ip -n " + nsA_ + " addr add 10.77.0.1/24 dev cama && ip -n " + nsA_ +
                              " link set cama up && ip -n " + nsA_ + " link set lo up && ip -n " + nsB_ +
                              " addr add 10.77.0.2/24 dev camb && ip -n " + nsB_ + " link set camb up && ip -n " +
                              nsB_ + " link set lo up";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    StartGround("cama");
  }
  void TearDown() override {
    wsdd_.stop();
    CameraDaemon::TearDown();
    // A set-up that failed half-way may have left the veth pair outside the namespaces.
    std::system(("ip netns del " + nsA_ + " 2>/dev/null; ip netns del " + nsB_ + " 2>/dev/null; ip link del cama 2>/dev/null")
                    .c_str());
  }
  std::string nsA_, nsB_;
  Process wsdd_;
};

TEST_F(CameraWithWsdd, HelloOfAPlainWsDeviceIsKindTwo) {
  StartSdk({"ip", "netns", "exec", nsA_});
  wsdd_ = Process::start({"ip", "netns", "exec", nsB_, "wsdd", "-4", "-i", "camb", "-n", "WSDDPEER", "-s"});
  std::string kindTwo;
  ASSERT_TRUE(eventually([&] { return Has(kindTwo = Json(R"({"control":{"cmd":"wslist","uid":768,"val":2}})"),
                                          "http://10.77.0.2:5357/"); },
                         std::chrono::seconds(15)))
      << kindTwo;
  EXPECT_TRUE(Has(Json(R"({"control":{"cmd":"wslist","uid":768,"val":0}})"), "http://10.77.0.2:5357/"));
  EXPECT_FALSE(Has(Json(R"({"control":{"cmd":"wslist","uid":768}})"), "http://10.77.0.2:5357/"));
}

}  // namespace
