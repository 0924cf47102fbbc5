// Device-event handling: for each event of the queue, the device is asked of the controller
// daemon, an event-log entry is added, the "recent" signal goes out unless a filter suppresses it,
// tamper and low-battery pushes are sent, the alarm gets the event, and one macro thread starts
// per satisfied trigger. The scene tick is suspended meanwhile.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "app/records.h"
#include "engine/equeue.h"
#include "engine/macro_thread.h"
#include "engine/home_scene.h"
#include "engine/push.h"
#include "engine/schedules.h"
#include "engine/scene_tick.h"
#include "engine/trigger.h"

namespace app {

// The engine work an event hands on to; the defaults are the engine's own.
struct EventHooks {
  std::function<int(const Trigger&, const GetDev_channel&, const EventLog&)> checkTrigger =
      [](const Trigger& t, const GetDev_channel& c, const EventLog& e) { return app::checkTrigger(&t, &c, &e); };
  std::function<int(const RecordList<Schedule>&, const Macro&)> checkMacroInSchedules = app::checkMacroInSchedules;
  std::function<void(TriggerThrData*)> doSceneThread = app::doSceneThread;
  std::function<void(uint16_t, uint8_t, const GetDev_dev&, const GetDev_channel&)> homeSceneDetach =
      app::homeSceneDetach;
  std::function<int(const std::string&, const std::string&)> sendPushMsg = app::sendPushMsg;
};

class DeviceEventHandler {
 public:
  // `tick` (may be null) is suspended while an event is handled.
  explicit DeviceEventHandler(TickTimer* tick, EventHooks hooks = {});

  // Handles one event and releases it; 0. Runs on the event-queue thread, one event at a time.
  int doEvent(std::unique_ptr<EqueueEvent> event);

 private:
  void handle(const EqueueEvent& event, const struct tm& now);
  // The tamper push of event 4001; true when it was sent.
  bool tamperPush(const EqueueEvent& event, const EventLog& entry, const GetDev_channel* channel);
  // The low-battery push of event 4002 (at most one per calendar hour, 08:00 to 22:59); true when sent.
  bool lowBatteryPush(const EqueueEvent& event, const GetDev_channel* channel, const struct tm& now);
  void fireMacros(const EqueueEvent& event, const GetDev_dev& device, const GetDev_channel& channel,
                  const EventLog& entry);
  void startMacroThread(const Macro& macro, const GetDev_dev& device, const GetDev_channel& channel);

  TickTimer* tick_;
  EventHooks hooks_;
  int64_t lastLowBatteryHour_ = -1;  // (year x 1000 + day of the year) x 100 + hour of the last one
};

}  // namespace app
