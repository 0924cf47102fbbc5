// Module NVM backup and restore, and two list keywords, over the bus against the simulated module on
// a pseudo-terminal: "nvmbackup" and "nvmrestore" of a 32 KiB module NVM (duration, payload bytes per
// second and its ratio to the 11520 bytes per second a 115200-baud 8N1 line carries); "usercodelist"
// of a lock with 250 stored codes and "getconfig" of 100 parameters (each Configuration Get answered
// by the simulated node), median and p99 per call.
//   bench_controller_devcmd [calls]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "controller_bench.h"
#include "dbus_service.h"
#include "dravon/dbus.h"
#include "link/serial_link.h"
#include "model/device_model.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "zwave_sim.h"

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10;  // 8 data bits, start and stop bit

// One call; its duration in ms, or -1 when the reply did not carry `expect`.
double Call(dravon::dbus::Connection& conn, const std::string& request, const char* expect) {
  const auto t0 = std::chrono::steady_clock::now();
  auto reply = dravon::dbus::call_method(conn, "com.dravon-tech.www.sdk", "/com/DravonTech/bench",
                                         "com.DravonTech.json.command", "command", 120000, request);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::string text;
  if (!reply || !dravon::dbus::read_args(reply.get(), text) || text.find(expect) == std::string::npos) {
    fprintf(stderr, "unexpected reply to %s: %s\n", request.c_str(), text.c_str());
    return -1;
  }
  return ms;
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  printf("%s: %zu calls, median %.2f ms, p99 %.2f ms\n", what, ms.size(), ms[ms.size() / 2],
         ms[ms.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? atoi(argv[1]) : 50;
  const std::string root = MakeBenchRoot();
  mkdir((root + "/tmp").c_str(), 0755);
  mkdir((root + "/media").c_str(), 0755);

  const pid_t bus = StartBenchBus(root);
  if (bus < 0) return 1;

  constexpr uint8_t kLock = 2, kSwitch = 3;
  constexpr size_t kNvm = 32768;
  zwsim::Simulator sim(root + "/dev/ttyACM0");
  sim.addNode(zwsim::Node{kLock});
  zwsim::Node sw;
  sw.id = kSwitch;
  sw.classes = {0x20, 0x25, 0x70, 0x72, 0x86};
  sim.addNode(sw);
  sim.setReply(kSwitch, 0x70, 0x05, {0x70, 0x06, 0x01, 0x01, 0x05});
  std::vector<uint8_t> nvm(kNvm);
  for (size_t i = 0; i < kNvm; ++i) nvm[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  sim.setModuleNvm(nvm);
  RFDongle* m = StartBenchController(sim);
  if (!m) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The lock with 250 codes of six digits; the switch with 100 stored parameters.
  DevInfoPtr lock = CreateNewDevice(m, GetGlobalDeviceID(1, kLock));
  ChInfoPtr lockBase = GetBaseChannel(lock);
  lockBase->capability = 0x80;
  lockBase->sensorType = SENSOR_TYPE_USERCODE;
  lockBase->valueArea[0] = 250;
  for (int u = 1; u <= 250; ++u) {
    char code[7];
    snprintf(code, sizeof code, "%06d", u * 3797 % 1000000);
    SetUsercodeValue(lockBase.get(), static_cast<uint8_t>(u), 1, reinterpret_cast<const uint8_t*>(code), 6);
  }
  DevInfoPtr dev = CreateNewDevice(m, GetGlobalDeviceID(1, kSwitch));
  ChInfoPtr base = GetBaseChannel(dev);
  base->capability = 0x80;
  for (size_t i = 0; i < sw.classes.size(); ++i) base->cmdClassList[i] = sw.classes[i];
  std::string keys;
  for (int p = 1; p <= 100; ++p) {
    SetConfigurationValue(base.get(), static_cast<uint32_t>(p), p * 10, 2);
    keys += std::string(keys.empty() ? "" : ",") + R"({"key":")" + std::to_string(p) + R"("})";
  }

  auto conn = dravon::dbus::Connection::open_system();
  if (!conn) return 1;
  std::vector<double> list, configMs;
  const std::string lockUid = std::to_string(GetGlobalDeviceID(1, kLock));
  const std::string switchUid = std::to_string(GetGlobalDeviceID(1, kSwitch));
  for (int i = 0; i < calls; ++i) {
    const double ms = Call(*conn, R"({"control":{"cmd":"usercodelist","uid":)" + lockUid + "}}", "\"usernum\":250");
    if (ms >= 0) list.push_back(ms);
  }
  Report("usercodelist, 250 codes", list);
  for (int i = 0; i < std::max(3, calls / 10); ++i) {
    const double ms = Call(*conn, R"({"control":{"cmd":"getconfig","uid":)" + switchUid + R"(,"datas":[)" + keys + "]}}",
                           "\"respcode\":100");
    if (ms >= 0) configMs.push_back(ms);
  }
  Report("getconfig, 100 parameters (100 Gets answered by the node)", configMs);

  mkdir((root + "/media/usb").c_str(), 0755);
  const double backup = Call(*conn, R"({"control":{"cmd":"nvmbackup","uid":257,"path":"/media/usb"}})",
                             "\"respcode\":100");
  struct stat st {};
  stat((root + "/media/usb/ZNVM.bin").c_str(), &st);
  printf("nvmbackup, %zu bytes: %.0f ms, %.0f bytes/s, %.2f of the line's %.0f bytes/s (file %lld bytes)\n", kNvm,
         backup, kNvm / (backup / 1000), kNvm / (backup / 1000) / kLineBytesPerSecond, kLineBytesPerSecond,
         static_cast<long long>(st.st_size));
  sim.setModuleNvm(std::vector<uint8_t>(kNvm, 0));
  const double restore = Call(*conn, R"({"control":{"cmd":"nvmrestore","uid":257,"path":"/media/usb"}})",
                              "\"respcode\":100");
  // The restore's fixed part: 3 ms after each of 256 blocks and 1.5 s after the module's reset.
  const double pauses = 256 * 3 + 1500;
  printf("nvmrestore, %zu bytes: %.0f ms (%.0f ms of fixed pauses), %.0f bytes/s, %.2f of the line; without the "
         "pauses %.0f bytes/s, %.2f; restored %s\n",
         kNvm, restore, pauses, kNvm / (restore / 1000), kNvm / (restore / 1000) / kLineBytesPerSecond,
         kNvm / ((restore - pauses) / 1000), kNvm / ((restore - pauses) / 1000) / kLineBytesPerSecond,
         sim.moduleNvm() == nvm ? "byte for byte" : "WRONG");

  EndControllerBench(bus, root);
}
