// One device event from the queue: the device asked of the controller daemon, the event-log entry,
// the "recent" signal unless filtered, then pushes, the alarm and macros. The scene tick is
// suspended for the whole handling and resumed with the time it had left.
#include "engine/do_event.h"

#include "app/snapshot.h"
#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/event_log.h"
#include "engine/globals.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr uint16_t kEventStarted = 100;
constexpr uint16_t kEventUserDataChange = 5004;

bool refreshesSnapshot(uint16_t code) { return code == 1001 || code == 1002 || code == 1003; }

// Events that end with the "recent" signal.
bool endsAfterSignal(uint16_t code) {
  return code == 5102 || code == 9999 || code == 5008 || code == 5009 || code == 4003;
}

bool snapshotMissing() {
  std::lock_guard<std::mutex> lock(allDevs_mutex);
  return !allDev || allDev->device.empty();
}

}  // namespace

DeviceEventHandler::DeviceEventHandler(TickTimer* tick, EventHooks hooks) : tick_(tick), hooks_(std::move(hooks)) {}

int DeviceEventHandler::doEvent(std::unique_ptr<EqueueEvent> event) {
  if (!event) return 0;
  struct tm now = getCurTime();
  std::chrono::microseconds left = tick_ ? tick_->suspend() : std::chrono::microseconds(0);
  APP_LOG(4, "sensor trigger: eventCode: %u, gid: %u, chID: %u\n", event->eventCode, event->gid, event->chID);
  abortCount = 0;
  handle(*event, now);
  event.reset();
  if (tick_) tick_->resume(left);
  return 0;
}

void DeviceEventHandler::handle(const EqueueEvent& event, const struct tm& now) {
  const uint16_t code = event.eventCode;
  if (code == kEventStarted) {
    gateway_app_star2 = 1;
    APP_LOG(4, "gateway_app_star2 =1\n");
  }
  if (code == kEventUserDataChange) {
    checkbox = static_cast<uint32_t>(nvramInt("jsonsetcheckbox"));
    APP_LOG(4, "%u\n", checkbox.load());
  }
  if (refreshesSnapshot(code) || snapshotMissing()) updateAllDev();

  std::optional<std::string> reply = sendDravonSdkCmd("getdevice", event.gid);
  if (!reply) {
    APP_LOG(6, "sendDravonSdkCmd failed\n");
    return;
  }
  Owned<GetDev> snapshot = setGetDevice(reply->c_str());
  const GetDev_dev* device = snapshot ? lookupGetDevDevice(snapshot.get(), event.gid) : nullptr;
  const GetDev_channel* channel = device ? lookupGetDevChannel(device, event.chID) : nullptr;

  Owned<EventLog> entry = addEventLog(code, event.gid, event.chID, event.payload, device, channel);
  if (!entry) return;
  bool filtered;
  {
    std::lock_guard<std::mutex> lock(eventFilter_mutex);
    filtered = filterEvent(eventFilterListHead, event.gid, event.chID, code) != nullptr;
  }
  if (!filtered) dbus_signal_event(genRecentEvent(), "recent");
  if (endsAfterSignal(code)) return;

  if (tamperPush(event, *entry, channel)) return;
  if (lowBatteryPush(event, channel, now)) return;
  if (!device) {
    APP_LOG(6, "triggeredDev is NULL\n");
    return;
  }
  if (!channel) {
    APP_LOG(6, "triggeredChannel is NULL\n");
    return;
  }
  hooks_.homeSceneDetach(event.gid, event.chID, *device, *channel);
  fireMacros(event, *device, *channel, *entry);
}

}  // namespace app
