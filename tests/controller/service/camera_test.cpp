// Camera keywords through the JSON dispatcher, in a network namespace of the test's own with the
// camera stub on loopback: module checks, the address "adddevice" builds, the discovered list (kinds,
// masks, duplicates, cap, refused addresses), include with the stub's digest check, re-include,
// failed includes, exclude and the module reset, and that passwords never reach the log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/settings.h"

#include "camera_stub.h"
#include "loopback_netns.h"
#include "onvif.h"
#include "service_fixture.h"
#include "temp_dir.h"

namespace sdktest {
namespace {

using dravon::test::CameraStub;

constexpr int kPort = 18080;
constexpr uint16_t kCameraNode0 = 0x0300;
constexpr uint16_t kFirstCamera = 0x0301;

class Cameras : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::test::EnterLoopbackMulticastNetns());
    ServiceTest::SetUp();
    cams_ = GetDongleByID(ONVIF_DONGLE_ID);
    ws_devices_refresh();
  }
  void TearDown() override {
    onvif_close();
    ServiceTest::TearDown();
    unlink((root_.path() + "/etc/dravon-sdk.conf").c_str());
    SdkSettings::reload();
  }
  json_int_t Code(const std::string& members, JsonPtr* reply = nullptr) {
    JsonPtr r = RunAdvancing([&] { return Ask(R"({"control":{)" + members + "}}"); });
    const json_int_t code = Int(json_object_get(r.get(), "control"), "respcode");
    if (reply) *reply = std::move(r);
    return code;
  }
  std::string AddAt(int port, const std::string& password = "pw") {
    return R"("cmd":"adddevice","uid":768,"userID":"admin","password":")" + password + R"(","ip":"127.0.0.1","port":)" +
           std::to_string(port);
  }
  using Events = std::vector<std::pair<uint16_t, uint16_t>>;
  Events TakeEvents() {
    std::lock_guard<std::mutex> g(cams_->eventLock);
    Events out;
    for (const auto& e : cams_->events) out.emplace_back(e->eventCode, e->gid);
    cams_->events.clear();
    return out;
  }
  // The "wslist" answer's urls with their types.
  std::vector<std::string> WsList(int mask) {
    JsonPtr r;
    EXPECT_EQ(Code(R"("cmd":"wslist","uid":768,"val":)" + std::to_string(mask), &r), 100);
    std::vector<std::string> out;
    size_t i;
    json_t* e;
    json_array_foreach(json_object_get(r.get(), "device"), i, e) out.push_back(Text(e, "url") + " " + Text(e, "type"));
    return out;
  }
  static void Announce(const std::string& xaddrs, const std::string& scopes, const std::string& types = "dn:NVT") {
    const std::string text =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:d=\"urn:d\"><s:Body><d:Hello>"
        "<d:Types>" + types + "</d:Types>" + (scopes.empty() ? "" : "<d:Scopes>" + scopes + "</d:Scopes>") +
        (xaddrs.empty() ? "" : "<d:XAddrs>" + xaddrs + "</d:XAddrs>") +
        "<d:MetadataVersion>1</d:MetadataVersion></d:Hello></s:Body></s:Envelope>";
    SoapPtr body(soap_parse_body(text.data(), text.size()));
    ws_device_add(body.get());
  }
  bool LogHolds(const std::string& text) {
    for (const auto& line : LoggedSinceMark())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // The camera devices (the module's own record, node 0, aside).
  std::vector<uint16_t> CameraGids() {
    std::vector<uint16_t> out;
    for (const auto& d : GetDeviceList(cams_))
      if (GetDeviceIDFromGID(d->gid) != 0) out.push_back(d->gid);
    return out;
  }

  dravon::test::TempDir dir_;
  RFDongle* cams_ = nullptr;
};

TEST_F(Cameras, ServiceAddressFromIpAndPort) {
  const struct {
    const char* ip;
    int32_t port;
    const char* url;
  } cases[] = {
      {"10.1.2.3", 0, "http://10.1.2.3/onvif/device_service"},
      {"10.1.2.3", -7, "http://10.1.2.3/onvif/device_service"},
      {"10.1.2.3", 8080, "http://10.1.2.3:8080/onvif/device_service"},
      {nullptr, 8080, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OnvifServiceUrl(c.ip, c.port), c.url) << c.port;
}

TEST_F(Cameras, RequestsOutsideTheCameraModule) {
  AddNode(5);
  OpenPort();
  MarkLog();
  const char* refused[] = {
      R"("cmd":"adddevice","uid":261,"ip":"127.0.0.1")", R"("cmd":"deldevice","uid":261)",
      R"("cmd":"wslist","uid":261)",  R"("cmd":"wsdiscovery","uid":261)",
      R"("cmd":"deldevice","uid":768)", R"("cmd":"exclude","uid":768)",
      R"("cmd":"adddevice","uid":1792)",
  };
  for (const char* r : refused) EXPECT_EQ(Code(r), 102) << r;
  EXPECT_TRUE(LogHolds("pRFDongle is wrong !!! (768)"));
  EXPECT_TRUE(GetDeviceFromDongle(m_, 0x0105));
  // A uid the camera module does not hold.
  MarkLog();
  EXPECT_EQ(Code(R"("cmd":"deldevice","uid":800)"), 105);
  EXPECT_TRUE(LogHolds("RemoveDeviceFromDongle error !!! (uid: 800)"));
  // No address at all, or one longer than its field (cut, it would be another address): event 105
  // for the module's node 0, no device.
  EXPECT_EQ(Code(R"("cmd":"adddevice","uid":768,"userID":"a","password":"b")"), 105);
  EXPECT_EQ(TakeEvents(), (Events{{105, kCameraNode0}}));
  EXPECT_EQ(Code(R"("cmd":"adddevice","uid":768,"url":"http://127.0.0.1/)" + std::string(120, 'a') + "\""), 105);
  EXPECT_EQ(TakeEvents(), (Events{{105, kCameraNode0}}));
  EXPECT_TRUE(CameraGids().empty());
}

TEST_F(Cameras, DiscoveredListKindsMasksDuplicatesAndCap) {
  Announce("http://10.0.0.5/onvif/device_service", "onvif://www.onvif.org/type/video_encoder");
  Announce("http://10.0.0.5/onvif/device_service", "onvif://www.onvif.org/name/again");  // the same XAddrs
  Announce("http://10.0.0.6:5357/abc", "", "wsdp:Device");
  Announce("http://10.0.0.7/x", "ldap:///ou=printers", "wsdp:Device");
  MarkLog();
  Announce("", "onvif://x");
  EXPECT_TRUE(LogHolds("XAddrs is NULL !!!"));
  Announce("file:///etc/passwd", "onvif://x");
  Announce("gopher://10.0.0.8/", "onvif://x");
  EXPECT_EQ(WsList(1), (std::vector<std::string>{"http://10.0.0.5/onvif/device_service dn:NVT"}));
  EXPECT_EQ(WsList(2), (std::vector<std::string>{"http://10.0.0.6:5357/abc wsdp:Device", "http://10.0.0.7/x wsdp:Device"}));
  EXPECT_EQ(WsList(0).size(), 3u);
  EXPECT_EQ(WsList(3).size(), 3u);
  // Texts longer than their fields are cut.
  Announce("http://10.0.0.9/" + std::string(200, 'a'), "onvif://x", std::string(100, 't'));
  JsonPtr r;
  Code(R"("cmd":"wslist","uid":768,"val":1)", &r);
  const json_t* last = json_array_get(json_object_get(r.get(), "device"), 1);
  EXPECT_EQ(Text(last, "url").size(), 127u);
  EXPECT_EQ(Text(last, "type").size(), 63u);
  // The cap: 64 entries; the rest is dropped until the next refresh.
  for (int i = 0; i < 80; ++i) Announce("http://10.1.0." + std::to_string(i) + "/", "onvif://x");
  EXPECT_EQ(WsList(0).size(), kWsListCap);
  ws_devices_refresh();
  EXPECT_TRUE(WsList(0).empty());
}

TEST_F(Cameras, IncludeReincludeAndExclude) {
  {
    CameraStub stub(dir_.path(), kPort, {"--password", "pw", "--hostname", "porch", "--no-discovery"});
    ASSERT_TRUE(stub.ready());
    MarkLog();
    EXPECT_EQ(Code(AddAt(kPort)), 100);
    EXPECT_FALSE(LogHolds("\"pw\"")) << "the request log masks the password";
    const std::string log = stub.requests();
    for (const char* action : {"GetCapabilities", "GetHostname", "GetProfiles"})
      EXPECT_NE(log.find(std::string("\"action\": \"") + action + "\", \"user\": \"admin\", \"digest_ok\": true"),
                std::string::npos)
          << action << "\n" << log;
    EXPECT_NE(log.find("\"path\": \"/onvif/device_service\""), std::string::npos);
  }
  EXPECT_EQ(TakeEvents(), (Events{{1002, kFirstCamera}}));
  DevInfoPtr d = GetDeviceFromDongle(cams_, kFirstCamera);
  ASSERT_TRUE(d && d->camera);
  const OnvifConnection& c = *d->camera;
  const std::string base = "http://127.0.0.1:" + std::to_string(kPort);
  EXPECT_STREQ(c.url, (base + "/onvif/device_service").c_str());
  EXPECT_STREQ(c.deviceUri, (base + "/onvif/device_service").c_str());
  EXPECT_STREQ(c.mediaUri, (base + "/onvif/media_service").c_str());
  EXPECT_STREQ(c.profileToken, "profile_1");
  EXPECT_STREQ(c.user, "admin");
  EXPECT_STREQ(c.pass, "pw");
  EXPECT_EQ(c.port, 0u);
  EXPECT_EQ(c.serviceState, 2u);
  EXPECT_EQ(c.serviceFlag, 1u);
  EXPECT_EQ(d->battery, 255);

  const std::string text = Reply(R"({"control":{"cmd":"getdevice","uid":769}})").value_or("");
  for (const char* want : {R"("name":"porch")", R"("functype":47)", R"("url":"http://127.0.0.1:18080/onvif/device_service")", R"("port":0)", R"("uuid":"")"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

  // Again, the camera now named otherwise: the same gid, the new name.
  {
    CameraStub stub(dir_.path(), kPort, {"--password", "pw", "--hostname", "garden", "--no-discovery"});
    ASSERT_TRUE(stub.ready());
    EXPECT_EQ(Code(R"("cmd":"include","uid":768,"userID":"admin","password":"pw","url":")" + base +
                   R"(/onvif/device_service")"),
              100);
  }
  EXPECT_EQ(TakeEvents(), (Events{{1002, kFirstCamera}}));
  EXPECT_STREQ(GetBaseChannel(GetDeviceFromDongle(cams_, kFirstCamera))->name, "garden");
  EXPECT_EQ(CameraGids(), std::vector<uint16_t>{kFirstCamera});

  // Again while the camera is silent: 105, and the camera keeps its device and record.
  MarkLog();
  EXPECT_EQ(Code(AddAt(kPort)), 105);
  EXPECT_TRUE(LogHolds("pConnection is NULL !!!"));
  EXPECT_EQ(TakeEvents(), (Events{{105, kCameraNode0}}));
  d = GetDeviceFromDongle(cams_, kFirstCamera);
  ASSERT_TRUE(d && d->camera);
  EXPECT_STREQ(d->camera->profileToken, "profile_1");

  // A second camera takes the next node; exclude removes the first.
  {
    CameraStub stub(dir_.path(), kPort + 1, {"--no-discovery"});
    ASSERT_TRUE(stub.ready());
    EXPECT_EQ(Code(AddAt(kPort + 1, "")), 100);
  }
  EXPECT_TRUE(GetDeviceFromDongle(cams_, kFirstCamera + 1));
  TakeEvents();
  EXPECT_EQ(Code(R"("cmd":"deldevice","uid":769)"), 100);
  EXPECT_EQ(TakeEvents(), (Events{{1003, kFirstCamera}}));
  EXPECT_FALSE(GetDeviceFromDongle(cams_, kFirstCamera));
  EXPECT_EQ(Code(R"("cmd":"exclude","uid":769)"), 105);

  // The module reset removes every camera.
  EXPECT_EQ(Code(R"("cmd":"resethw","uid":768)"), 100);
  EXPECT_EQ(TakeEvents(), (Events{{1003, kCameraNode0}}));
  EXPECT_TRUE(CameraGids().empty());
}

TEST_F(Cameras, FailedIncludesLeaveNoDevice) {
  const struct {
    const char* fault;
    const char* password;
  } cases[] = {
      {"noprofiles", "pw"}, {"none", "wrong"},  {"oversized", "pw"},
      {"hostile", "pw"},    {"filexaddr", "pw"},
  };
  int port = kPort;
  for (const auto& c : cases) {
    CameraStub stub(dir_.path(), ++port, {"--password", "pw", "--fault", c.fault, "--no-discovery"});
    ASSERT_TRUE(stub.ready()) << c.fault;
    EXPECT_EQ(Code(AddAt(port, c.password)), 105) << c.fault;
    EXPECT_EQ(TakeEvents(), (Events{{105, kCameraNode0}})) << c.fault;
    EXPECT_TRUE(CameraGids().empty()) << c.fault;
  }
}

TEST_F(Cameras, PasswordsAndUrlCredentialsStayOutOfTheLog) {
  CameraStub stub(dir_.path(), kPort, {"--user", "", "--no-discovery"});
  ASSERT_TRUE(stub.ready());
  MarkLog();
  EXPECT_EQ(Code(R"("cmd":"adddevice","uid":768,"password":"Zq9secret","url":"http://viewer:Zq9secret@127.0.0.1:)" +
                 std::to_string(kPort) + R"(/onvif/device_service")"),
            100);
  const auto lines = LoggedSinceMark();
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l.find("Zq9secret"), std::string::npos) << l;
  EXPECT_TRUE(LogHolds("(url: http://127.0.0.1:18080/onvif/device_service)"));
}

TEST_F(Cameras, DiscoveryProbeWaitsOnTheDaemonClock) {
  // Discovery runs on the interfaces the settings name: here the namespace's loopback.
  mkdir((root_.path() + "/etc").c_str(), 0755);
  std::ofstream(root_.path() + "/etc/dravon-sdk.conf") << "discovery_interfaces=lo\n";
  SdkSettings::reload();
  ASSERT_TRUE(onvif_init());
  CameraStub stub(dir_.path(), kPort, {"--cameras", "3", "--no-hello"});
  ASSERT_TRUE(stub.ready());
  Announce("http://10.0.0.5/stale", "onvif://x");
  EXPECT_EQ(Code(R"("cmd":"wsdiscovery","uid":768)"), 100);
  ASSERT_TRUE(dravon::test::eventually([&] { return WsList(1).size() == 3; }));
  EXPECT_EQ(WsList(1)[0], "http://127.0.0.1:18080/onvif/device_service dn:NetworkVideoTransmitter");
}

}  // namespace
}  // namespace sdktest
