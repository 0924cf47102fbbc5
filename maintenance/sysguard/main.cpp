// sysguard: the gateway's supervisor daemon. It starts without arguments and never ends: the D-Bus
// service on its listener thread, then once a second the supervision pass on the main thread.
// "sysguard --crash-log [--fw-ver=V] [--model=M]" is its own crash path: the SIGSEGV handler of a
// crashed sysguard runs it to write the crash log, hand it to `report` and reboot the board.
#include <signal.h>

#include <cstring>
#include <string>

#include "crash_log.h"
#include "dravonlog.h"
#include "guard_bus.h"
#include "guard_state.h"
#include "processes.h"
#include "settings.h"
#include "supervision.h"

using namespace dravon::sysguard;

namespace {

int crash_log_mode(int argc, char** argv, const Settings& settings) {
  GuardState state;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--fw-ver=", 0) == 0) state.set_fw_ver_once(arg.substr(9));
    if (arg.rfind("--model=", 0) == 0) state.set_model(arg.substr(8));
  }
  return crashLogMain(state, settings);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = load_settings();
  dravon::board::set_programs_dir(settings.programs_dir);
  if (argc > 1 && std::strcmp(argv[1], kCrashLogOption) == 0) return crash_log_mode(argc, argv, settings);

  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  // Only the main thread takes SIGUSR1: the threads started below inherit it blocked.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  GuardState state;
  prepareCrashArgs(state);
  installCrashHandler();
  GuardBus bus(state, settings);
  CrashLog crashLog(state, settings);
  Supervisor supervisor(state, settings, crashLog, [&bus](const std::string& key) { return bus.dbus_get_nvram(key); });
  installSigusr1(supervisor);

  bus.dbus_init();
  state.set_model(bus.dbus_get_model());
  if (!state.fw_ver()) {
    if (auto version = bus.dbus_get_fw_version()) state.set_fw_ver_once(*version);
  }
  prepareCrashArgs(state);

  supervisor.addWatchedProcesses();
  supervisor.initCpuTick();
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  for (;;) supervisor.pass();
}
