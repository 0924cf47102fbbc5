// Record constructors (zero-filled records, nothing when memory runs out), the clock function and
// the engine the store calls.
#include <new>

#include "app/engine.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "store_log.h"

namespace app {
namespace {

template <class T>
Owned<T> make(int level = 6) {
  Owned<T> record(new (std::nothrow) T());
  if (!record) APP_LOG(level, "calloc fail\n");
  return record;
}

}  // namespace

Owned<Scene> callocScene() { return make<Scene>(); }
Owned<Comp> callocComp() { return make<Comp>(); }
Owned<BuildinSiren> callocBuildinSiren() { return make<BuildinSiren>(); }
Owned<Macro> callocMacro() { return make<Macro>(); }
Owned<Trigger> callocTrigger() { return make<Trigger>(); }
Owned<Schedule> callocSchedule() { return make<Schedule>(); }
Owned<Room> callocRoom() { return make<Room>(); }
Owned<Targets> callocTargets() { return make<Targets>(); }
Owned<ExtraCamera> callocExtraCamera() { return make<ExtraCamera>(); }
Owned<Camera> callocCamera() { return make<Camera>(); }
Owned<TargetName> callocTargetName() { return make<TargetName>(); }
Owned<RegDevice> callocRegDevice() { return make<RegDevice>(); }
Owned<RegDevices> callocRegDevices() {
  Owned<RegDevices> wrapper = make<RegDevices>();
  if (wrapper && !(wrapper->dev = callocRegDevice())) wrapper.reset();
  return wrapper;
}
Owned<Alarm> callocAlarm() { return make<Alarm>(); }
Owned<EventFilter> callocEventFilter() { return make<EventFilter>(); }
Owned<EventLog> callocEventLog() { return make<EventLog>(); }
Owned<MacroEventLog> callocMacroEventLog() { return make<MacroEventLog>(); }
Owned<SysCmd> callocSysCmd() { return make<SysCmd>(); }
Owned<ResumeScene> callocResumeScene() { return make<ResumeScene>(); }
Owned<ResumeSchedule> callocResumeSchedule() { return make<ResumeSchedule>(); }
Owned<HomeSceneResume> callocHomeSceneResume() { return make<HomeSceneResume>(); }
Owned<HomeSceneData> callocHomeSceneData() { return make<HomeSceneData>(); }
Owned<TriggerThrData> callocTriggerThrData() { return make<TriggerThrData>(); }
Owned<TARGET_Comp> callocTARGET_Comp() { return make<TARGET_Comp>(4); }
Owned<GetDev> callocGetDev() { return make<GetDev>(); }
Owned<GetDev_dev> callocGetDev_dev() { return make<GetDev_dev>(); }
Owned<GetDev_channel> callocGetDev_channel() { return make<GetDev_channel>(); }
Owned<GetDev_channel_meter> callocGetDev_channel_meter() { return make<GetDev_channel_meter>(); }
Owned<GetDev_channel_switch_color> callocGetDev_channel_switch_color() {
  return make<GetDev_channel_switch_color>();
}

struct tm getCurTime() {
  time_t now = std::chrono::system_clock::to_time_t(dravon::Clock::get().wall());
  struct tm local {};
  localtime_r(&now, &local);
  return local;
}

namespace {

// Until the daemon installs its engine: runs nothing, sends nothing, reads nothing.
class IdleEngine final : public AppEngine {
 public:
  void doScene(const Scene*) override {}
  int dbus_signal_event(const std::string&, const std::string&) override { return -1; }
  std::optional<std::string> app_dbus_get_nvram(const std::string&) override { return std::nullopt; }
  EngineStatus status() override { return {}; }
  void clearSunTimes() override {}
};

IdleEngine idle_engine;
std::atomic<AppEngine*> installed_engine{nullptr};

}  // namespace

void installAppEngine(AppEngine* engine) { installed_engine.store(engine, std::memory_order_release); }

AppEngine& appEngine() {
  AppEngine* e = installed_engine.load(std::memory_order_acquire);
  return e ? *e : idle_engine;
}

}  // namespace app
