// The automation daemon `app`: starts its parts in order (signal handlers, the scene tick, the
// configuration, the D-Bus service, the first device snapshot, the LAN MAC and the NVRAM settings,
// the event queue) and then sleeps on its main thread, waking every second to run the schedule
// check once per local minute (a SIGUSR1 asks for it too).
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "app/config_files.h"
#include "app/config_json.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "dravon/memory.h"
#include "engine/dbus_service.h"
#include "engine/do_event.h"
#include "engine/engine_services.h"
#include "engine/equeue.h"
#include "engine/globals.h"
#include "engine/push.h"
#include "engine/schedules.h"
#include "engine/scene_tick.h"
#include "engine/startup.h"
#include "engine_log.h"

int main() {
  using namespace app;
  dravon::map_large_blocks();
  mainThreadId = static_cast<pid_t>(syscall(SYS_gettid));
  APP_LOG(3, "mainPid: %d\n", static_cast<int>(mainThreadId.load()));
  installSignalHandlers();

  SceneTick sceneTick;
  TickTimer tick([&sceneTick] { sceneTick.do_scene_schedule(); });
  tick.start(kFirstTick);

  AppEngineImpl engine;
  installAppEngine(&engine);
  const AppSettings settings = loadAppSettings();
  setConfigMaxBytes(settings.config_max_bytes);
  appConfigInit();

  AppDbusService service(equeue);
  service.app_dbus_init();
  updateAllDev();
  setPushSenderTimeout(std::chrono::seconds(settings.push_sender_timeout));
  lan_mac.set(getLanMac(settings.lan_interface).value_or(""));
  readEngineSettings();

  DeviceEventHandler handler(&tick);
  equeue.equeue_doEvent_register([&handler](std::unique_ptr<EqueueEvent> event) { return handler.doEvent(std::move(event)); });
  equeue.equeue_thread_init();

  // The schedule check runs here, holding no list mutex, once per local minute.
  ScheduleMinute scheduleMinute;
  app_quit = 0;
  while (app_quit.load() == 0) {
    dravon::Clock::get().sleep_for(std::chrono::seconds(1));
    takeScheduleRequest();
    if (scheduleMinute.take(getCurTime())) doSchedules();
  }
  return app_quit.load();
}
