// The controller's benchmarks over the bus: a private bus, the controller on the simulated module
// with its bus service, and the end of the run.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "controller.h"
#include "dbus_service.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "sdk_hooks.h"
#include "zwave_sim.h"

extern char** environ;

// A dbus-daemon with the gateway's test configuration at ROOT/bus, exported as the system bus; its
// pid, or -1 when it did not start.
inline pid_t StartBenchBus(const std::string& root) {
  const std::string address = "unix:path=" + root + "/bus";
  const std::string config = std::string("--config-file=") + DRAVON_SOURCE_DIR + "/platform/dbus/system-bus.conf";
  const std::string addressArg = "--address=" + address;
  const char* busArgv[] = {"dbus-daemon", config.c_str(), addressArg.c_str(), "--nofork", "--nopidfile",
                           "--nosyslog", nullptr};
  pid_t bus = -1;
  if (posix_spawnp(&bus, "dbus-daemon", nullptr, nullptr, const_cast<char**>(busArgv), environ) != 0) return -1;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  for (int i = 0; i < 100 && access((root + "/bus").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return bus;
}

// Starts `sim` and the controller on its pseudo-terminal (/dev/ttyACM0 of the root) with the bus
// service, the serial thread not yet started; the module, or null when the service did not start.
inline RFDongle* StartBenchService(zwsim::Simulator& sim) {
  sim.start();
  InitAllRFDongle("/dev/ttyACM0");
  InitEventList();
  RFDongle* m = GetDongleByIDX(0);
  InstallSdkServiceHooks();
  if (dravon_dbus_init() != 0) return nullptr;
  ctl().run.started.Open();  // the records are set up: the bus handlers may run
  return m;
}

// StartBenchService, then the serial thread, once it has opened the line.
inline RFDongle* StartBenchController(zwsim::Simulator& sim) {
  RFDongle* m = StartBenchService(sim);
  if (!m) return nullptr;
  UartControlThreadStart();
  while (m->fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return m;
}

// Stops the serial thread and the bus, removes the root and exits (the service's threads stay with
// the process): 0, or 1 when the root could not be removed.
[[noreturn]] inline void EndControllerBench(pid_t bus, const std::string& root) {
  UartControlThreadStop();
  kill(bus, SIGTERM);
  waitpid(bus, nullptr, 0);
  fflush(stdout);
  const std::string cmd = "rm -rf " + root;
  _exit(system(cmd.c_str()) == 0 ? 0 : 1);
}
