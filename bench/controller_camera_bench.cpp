// Cameras: "wsdiscovery" then "wslist" with 20 stub cameras in a network namespace of the
// benchmark's own (cameras listed, time of both requests), and "adddevice" against the stub beside
// curl posting the same three SOAP requests (time per camera, ratio). Run as root (namespace).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <jansson.h>
#include <openssl/rand.h>

#include "base/settings.h"
#include "bench_root.h"
#include "json_api.h"
#include "model/events.h"
#include "model/records.h"
#include "onvif.h"
#include "util_ex/onvif.h"

namespace {

constexpr int kCameras = 20;
constexpr int kPort = 18080;

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int Code(const std::string& reply) {
  json_t* j = json_loads(reply.c_str(), 0, nullptr);
  const int code = static_cast<int>(json_integer_value(json_object_get(json_object_get(j, "control"), "respcode")));
  json_decref(j);
  return code;
}

std::string UtcNow() {
  char buf[32];
  const time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The three include requests of camera `port` as curl posts them: one curl process per request.
double CurlInclude(const std::string& root, int port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    int action;
    const char* prefix;
    const char* name;
    std::string url;
  } reqs[] = {{ONVIF_ACT_GetCapabilities, "tds", "GetCapabilities", base + "/onvif/device_service"},
              {ONVIF_ACT_GetHostname, "tds", "GetHostname", base + "/onvif/device_service"},
              {ONVIF_ACT_GetProfiles, "trt", "GetProfiles", base + "/onvif/media_service"}};
  std::vector<std::string> files;
  for (const auto& r : reqs) {
    onvif_request q;
    q.action = r.action;
    q.prefix = r.prefix;
    q.name = r.name;
    q.user = "admin";
    q.pass = "pw";
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    const std::string file = root + "/req-" + r.name + ".xml";
    std::ofstream(file) << onvif_envelope(q, nonce, UtcNow());
    files.push_back(file);
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 3; ++i) {
    const std::string cmd = "curl -s -o /dev/null -f -H 'Content-Type: application/soap+xml; charset=utf-8' "
                            "--data-binary @" + files[i] + " " + reqs[i].url;
    if (std::system(cmd.c_str()) != 0) fprintf(stderr, "curl failed: %s\n", reqs[i].name);
  }
  return Ms(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SOURCE_DIR (run as root)\n", argv[0]);
    return 2;
  }
  if (unshare(CLONE_NEWNET) != 0 ||
      std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
    perror("network namespace");
    return 1;
  }
  const std::string root = MakeBenchRoot();
  mkdir((root + "/etc").c_str(), 0755);
  std::ofstream(root + "/etc/dravon-sdk.conf") << "discovery_interfaces=lo\n";
  SdkSettings::reload();
  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  onvif_init();

  const std::string stub = std::string(argv[1]) + "/tests/support/onvif_camera_stub.py";
  const std::string out = root + "/stub.out";
  const std::string cmd = "python3 " + stub + " --port " + std::to_string(kPort) + " --cameras " +
                          std::to_string(kCameras) + " --password pw --no-hello >" + out + " 2>&1 & echo $! >" +
                          root + "/stub.pid";
  std::system(cmd.c_str());
  for (int i = 0; i < 100; ++i) {
    std::ifstream f(out);
    std::string line;
    if (std::getline(f, line) && line == "ready") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  auto t0 = std::chrono::steady_clock::now();
  const auto probe = SDKJsonHandlerForStrOnly(R"({"control":{"cmd":"wsdiscovery","uid":768}})");
  const double probeMs = Ms(t0);
  t0 = std::chrono::steady_clock::now();
  const auto list = SDKJsonHandlerForStrOnly(R"({"control":{"cmd":"wslist","uid":768}})");
  const double listMs = Ms(t0);
  json_t* j = json_loads(list ? list->c_str() : "{}", 0, nullptr);
  const size_t listed = json_array_size(json_object_get(j, "device"));
  json_decref(j);
  printf("wsdiscovery (answer %d) %.0f ms, then wslist %.2f ms: %zu of %d cameras listed\n",
         probe ? Code(*probe) : 0, probeMs, listMs, listed, kCameras);

  std::vector<double> ours, curl;
  for (int i = 0; i < kCameras; ++i) {
    const int port = kPort + i;
    const std::string add = R"({"control":{"cmd":"adddevice","uid":768,"userID":"admin","password":"pw",)"
                            R"("ip":"127.0.0.1","port":)" + std::to_string(port) + "}}";
    t0 = std::chrono::steady_clock::now();
    const auto reply = SDKJsonHandlerForStrOnly(add.c_str());
    ours.push_back(Ms(t0));
    if (!reply || Code(*reply) != 100) fprintf(stderr, "adddevice %d failed\n", port);
    curl.push_back(CurlInclude(root, port));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  const double a = ours[ours.size() / 2], b = curl[curl.size() / 2];
  printf("adddevice (3 requests + record + save queued), %d cameras: median %.2f ms; curl, the same 3 requests: "
         "median %.2f ms; ratio %.2f\n",
         kCameras, a, b, a / b);

  onvif_close();
  std::system(("kill $(cat " + root + "/stub.pid)").c_str());
  std::system(("rm -rf " + root).c_str());
  return 0;
}
