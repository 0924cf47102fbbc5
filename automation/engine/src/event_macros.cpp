// Macros fired by a device event: every trigger of every macro, in list order, is tested, and each
// one satisfied starts a macro thread of its own with copies of the macro, device and channel.
// Takes macroList_mutex, then doSceneThrList_mutex, and inside them schedulesList_mutex and
// scenesList_mutex one at a time.
#include <cinttypes>
#include <system_error>
#include <thread>

#include "app/store.h"
#include "engine/do_event.h"
#include "engine/func_types.h"
#include "engine/globals.h"
#include "engine_log.h"

namespace app {
namespace {

// Events that never fire a macro: tamper, low battery, battery level.
bool neverFires(uint16_t code) { return code == 4001 || code == 4002 || code == 4003; }

}  // namespace

void DeviceEventHandler::fireMacros(const EqueueEvent& event, const GetDev_dev& device, const GetDev_channel& channel,
                                    const EventLog& entry) {
  std::lock_guard<std::mutex> macros(macroList_mutex);
  std::lock_guard<std::mutex> threads(doSceneThrList_mutex);
  for (const auto& macro : macrosListHead) {
    for (const auto& trigger : macro->triggers) {
      int scheduled;
      {
        std::lock_guard<std::mutex> lock(schedulesList_mutex);
        scheduled = hooks_.checkMacroInSchedules(schedulesListHead, *macro);
      }
      bool fires = ((macro->enabled & 1) || scheduled) && hooks_.checkTrigger(*trigger, channel, entry) != 0 &&
                   !(event.eventCode == 5002 && entry.funcType == kFuncMeter) && !neverFires(event.eventCode);
      if (!fires) continue;
      APP_LOG(3, "macro %s trigger, macro's scene addr: 0x%" PRIxPTR "\n", macro->title.c_str(),
              reinterpret_cast<uintptr_t>(macro->scene.get()));
      if (gateway_app_star2 == 1) startMacroThread(*macro, device, channel);
    }
  }
}

// With macroList_mutex and doSceneThrList_mutex held.
void DeviceEventHandler::startMacroThread(const Macro& macro, const GetDev_dev& device, const GetDev_channel& channel) {
  Owned<TriggerThrData> data = callocTriggerThrData();
  if (!data) return;
  {
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    data->macro = copyMacro(&macro);
  }
  data->dev = copyGetDev_dev(&device);
  data->channel = copyGetDev_dev_channel(&channel);
  TriggerThrData* record = listAppend(std::move(data), doSceneThrListHead);
  try {
    std::thread thread(hooks_.doSceneThread, record);
    record->tid = thread.native_handle();
    thread.detach();
  } catch (const std::system_error&) {
    APP_LOG(6, "pthread_create fail\n");
    freeTriggerThrData(doSceneThrListHead, record);
  }
}

}  // namespace app
