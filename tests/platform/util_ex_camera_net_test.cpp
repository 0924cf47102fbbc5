// The support library's camera calls on real sockets, each test in a network namespace of its own
// with multicast on loopback: ONVIF requests against the camera stub (digest checked by the stub,
// its faults), WS-Discovery Hello, Probe and ProbeMatches, datagrams that are dropped, link changes.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "camera_stub.h"
#include "loopback_netns.h"
#include "temp_dir.h"
#include "util_ex/onvif.h"
#include "util_ex/wsdiscovery.h"

using dravon::test::CameraStub;
using dravon::test::eventually;

namespace {

constexpr int kPort = 18080;

class CameraNet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dravon::test::EnterLoopbackMulticastNetns()); }
  dravon::test::TempDir dir_;
};

onvif_request Request(int action, const char* prefix, const char* name, const char* url) {
  onvif_request r;
  r.action = action;
  r.prefix = prefix;
  r.name = name;
  r.url = url;
  r.user = "admin";
  r.pass = "pw<1>";
  r.timeout_ms = 1500;
  return r;
}

const std::string kDevice = "http://127.0.0.1:" + std::to_string(kPort) + "/onvif/device_service";

TEST_F(CameraNet, RequestsCarryAValidDigestAndAnswersAreParsed) {
  CameraStub stub(dir_.path(), kPort, {"--password", "pw<1>", "--hostname", "cam-a", "--no-discovery"});
  ASSERT_TRUE(stub.ready());
  onvif_request r = Request(ONVIF_ACT_GetCapabilities, "tds", "GetCapabilities", kDevice.c_str());
  SoapPtr body(onvif_GetCommon(&r));
  ASSERT_TRUE(body);
  EXPECT_STREQ(soap_element_text(soap_element_fetch(soap_element_fetch(body.get(), nullptr, "Media", nullptr, nullptr),
                                                    nullptr, "XAddr", nullptr, nullptr),
                                 nullptr),
               ("http://127.0.0.1:" + std::to_string(kPort) + "/onvif/media_service").c_str());
  EXPECT_NE(stub.requests().find(R"("path": "/onvif/device_service", "action": "GetCapabilities", "user": "admin", )"
                                 R"("digest_ok": true)"),
            std::string::npos)
      << stub.requests();

  // A wrong password: the camera refuses (a SOAP fault), so there is no answer.
  r.pass = "other";
  EXPECT_FALSE(SoapPtr(onvif_GetCommon(&r)));
  // The port field overrides the address's port.
  const std::string noPort = "http://127.0.0.1/onvif/device_service";
  r = Request(ONVIF_ACT_GetHostname, "tds", "GetHostname", noPort.c_str());
  r.port = kPort;
  body.reset(onvif_GetCommon(&r));
  EXPECT_STREQ(soap_element_text(soap_element_fetch(body.get(), nullptr, "Name", nullptr, nullptr), nullptr), "cam-a");
  // Unknown action, a scheme other than http(s), nothing listening.
  r = Request(2, "tds", "Nothing", kDevice.c_str());
  EXPECT_FALSE(SoapPtr(onvif_GetCommon(&r)));
  r = Request(ONVIF_ACT_GetHostname, "tds", "GetHostname", "file:///etc/hostname");
  EXPECT_FALSE(SoapPtr(onvif_GetCommon(&r)));
  r = Request(ONVIF_ACT_GetHostname, "tds", "GetHostname", "http://127.0.0.1:1/onvif/device_service");
  EXPECT_FALSE(SoapPtr(onvif_GetCommon(&r)));
}

TEST_F(CameraNet, FaultyCamerasGiveNoAnswer) {
  const struct {
    const char* fault;
    const char* action;
  } cases[] = {{"oversized", "GetHostname"}, {"hostile", "GetHostname"}, {"noprofiles", "GetProfiles"},
               {"wrongdigest", "GetHostname"}, {"hang", "GetHostname"}};
  int port = kPort;
  for (const auto& c : cases) {
    CameraStub stub(dir_.path(), ++port, {"--password", "pw<1>", "--fault", c.fault, "--no-discovery"});
    ASSERT_TRUE(stub.ready()) << c.fault;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
    onvif_request r = Request(std::string(c.action) == "GetProfiles" ? ONVIF_ACT_GetProfiles : ONVIF_ACT_GetHostname,
                              "tds", c.action, url.c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SoapPtr(onvif_GetCommon(&r))) << c.fault;
    // A camera that never answers costs the request's time-out, not more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.fault;
  }
}

// What the callbacks saw, from the receive thread.
struct Seen {
  std::mutex lock;
  std::vector<std::string> hello, matches, probes, others;
  int linked = 0;
  uint32_t addr = 0;
} gSeen;

std::string XAddrs(wsd_context* ctx) {
  const char* t = soap_element_text(soap_element_fetch(ctx->body, nullptr, "XAddrs", nullptr, nullptr), "");
  return t;
}

TEST_F(CameraNet, DiscoveryHelloProbeAndProbeMatches) {
  wsdiscovery* h = wsdiscovery_init();
  ASSERT_TRUE(h);
  wsdiscovery_hello_register(h, [](wsd_context* c) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    gSeen.hello.push_back(XAddrs(c));
    gSeen.addr = c->addr;
    return 0;
  });
  wsdiscovery_probematches_register(h, [](wsd_context* c) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    gSeen.matches.push_back(XAddrs(c));
    return 0;
  });
  wsdiscovery_probe_register(h, [](wsd_context*) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    gSeen.probes.push_back("probe");
    return 0;
  });
  wsdiscovery_others_register(h, [](wsd_context* c) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    gSeen.others.push_back(soap_element_name(soap_element_first_child(c->body)));
    return 0;
  });
  wsdiscovery_linked_register(h, [](wsd_context* c) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    if (chainX_linked_check(c) == 0) ++gSeen.linked;
    return 0;
  });
  auto count = [](std::vector<std::string>& v) {
    std::lock_guard<std::mutex> g(gSeen.lock);
    return v.size();
  };

  CameraStub stub(dir_.path(), kPort, {"--cameras", "2"});
  ASSERT_TRUE(stub.ready());
  ASSERT_TRUE(eventually([&] { return count(gSeen.hello) == 2; }));
  EXPECT_EQ(gSeen.hello[0], kDevice);
  EXPECT_EQ(gSeen.addr, htonl(INADDR_LOOPBACK));

  // Our own probe comes back over loopback; each camera answers it by unicast.
  ASSERT_EQ(wsdiscovery_sender(h, WSD_SEND_PROBE), 0);
  ASSERT_TRUE(eventually([&] { return count(gSeen.matches) == 2; }));
  EXPECT_GE(count(gSeen.probes), 1u);
  EXPECT_EQ(wsdiscovery_sender(h, 3), -1);

  // Not SOAP, too large, a Bye: the first two never reach a callback, the Bye goes to "others".
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(kWsdPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string bye =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><d:Bye xmlns:d=\"urn:d\">"
      "<d:XAddrs>http://x/</d:XAddrs></d:Bye></s:Body></s:Envelope>";
  const std::string big = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><d:Hello "
                          "xmlns:d=\"urn:d\"><d:XAddrs>http://big/</d:XAddrs>" +
                          std::string(kWsdMaxDatagram, ' ') + "</d:Hello></s:Body></s:Envelope>";
  for (const std::string& m : {std::string("garbage"), big, bye})
    sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  ASSERT_TRUE(eventually([&] { return count(gSeen.others) == 1; }));
  EXPECT_EQ(gSeen.others[0], "Bye");
  EXPECT_EQ(count(gSeen.hello), 2u);

  // A new address is a link change worth a probe.
  ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo"), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(gSeen.lock);
    return gSeen.linked >= 1;
  }));

  // After stop no callback runs; close releases everything.
  wsdiscovery_stop(h);
  const size_t before = count(gSeen.matches);
  CameraStub late(dir_.path(), kPort + 10);
  ASSERT_TRUE(late.ready());
  usleep(300 * 1000);
  EXPECT_EQ(count(gSeen.matches), before);
  EXPECT_EQ(count(gSeen.hello), 2u);
  wsdiscovery_close(h);
  EXPECT_EQ(chainX_linked_check(nullptr), -1);
}

}  // namespace
