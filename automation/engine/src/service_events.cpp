// Device events on the bus: the controller daemon's "triggerAPP" signal (accepted only from the
// controller's own process, whose pid is asked of the bus once per owner of its name) and the method "event" go into the event queue; the other signals of
// the event interface are claimed and ignored.
#include <cstring>

#include "engine/dbus_client.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kEventSignalIface = "com.DravonTech.signal.event";
constexpr size_t kSenderCacheMax = 64;
constexpr int kBusQueryTimeoutMs = 1000;

// "triggerAPP": q eventCode, q gid, q channel, q payload length, s payload. Only the low bytes of
// the channel and of the length count; a length of 0 means no payload.
bool dravon_dbus_event_signal(dravon::dbus::Request& req, EventQueue& queue, ControllerSenders& controller) {
  APP_LOG(2, "enter %s\n", __func__);
  uint16_t eventCode = 0, gid = 0, channel = 0, length = 0;
  const char* data = nullptr;
  std::string error;
  if (!readArgs(req.message(), &error, DBUS_TYPE_UINT16, &eventCode, DBUS_TYPE_UINT16, &gid, DBUS_TYPE_UINT16, &channel,
                DBUS_TYPE_UINT16, &length, DBUS_TYPE_STRING, &data)) {
    APP_LOG(6, "2. %s\n", error.c_str());
    return false;
  }
  if (!controller.fromController(req.message())) {
    const char* sender = dbus_message_get_sender(req.message());
    APP_LOG(5, "triggerAPP from %s ignored: not the controller daemon\n", sender ? sender : "(null)");
    return true;
  }
  auto event = std::make_unique<EqueueEvent>();
  event->eventCode = eventCode;
  event->gid = gid;
  event->chID = static_cast<uint8_t>(channel);
  if (static_cast<uint8_t>(length) != 0) event->payload = data;
  queue.equeue_push(std::move(event));
  APP_LOG(2, "leave %s\n", __func__);
  return true;
}

// "event": q eventCode, q gid, q channel; replies u 1.
bool app_dbus_event_method(dravon::dbus::Request& req, EventQueue& queue) {
  APP_LOG(2, "enter %s\n", __func__);
  uint16_t eventCode = 0, gid = 0, channel = 0;
  if (!readArgs(req.message(), nullptr, DBUS_TYPE_UINT16, &eventCode, DBUS_TYPE_UINT16, &gid, DBUS_TYPE_UINT16, &channel))
    return false;
  APP_LOG(3, "***********************\n");
  APP_LOG(3, "eventCode: %u\n", eventCode);
  APP_LOG(3, "gid: %u\n", gid);
  APP_LOG(3, "channelID: %u\n", channel);
  APP_LOG(3, "***********************\n");
  auto event = std::make_unique<EqueueEvent>();
  event->eventCode = eventCode;
  event->gid = gid;
  event->chID = static_cast<uint8_t>(channel);
  queue.equeue_push(std::move(event));
  return replyWith(req, uint32_t{1});
}

}  // namespace

std::optional<uint32_t> ControllerSenders::processOf(const std::string& name) {
  dravon::dbus::Connection* conn = dbus_conn.load();
  if (!conn) return std::nullopt;
  dravon::dbus::Message reply =
      dravon::dbus::call_method(*conn, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                "GetConnectionUnixProcessID", kBusQueryTimeoutMs, name);
  uint32_t pid = 0;
  if (!reply || !dravon::dbus::read_args(reply.get(), pid)) return std::nullopt;
  return pid;
}

bool ControllerSenders::fromController(DBusMessage* msg) {
  const char* sender = dbus_message_get_sender(msg);
  if (!sender) return false;
  auto known = senderPids_.find(sender);
  if (known == senderPids_.end()) {
    std::optional<uint32_t> pid = processOf(sender);
    if (!pid) return false;
    if (senderPids_.size() >= kSenderCacheMax) senderPids_.clear();
    known = senderPids_.emplace(sender, *pid).first;
  }
  // Asked once per owner: the bus's NameOwnerChanged of the controller's name clears it, before
  // any later message of a new owner is handled.
  if (!ownerPid_) ownerPid_ = processOf(kSdkBusName);
  return ownerPid_ && *ownerPid_ == known->second;
}

void addEventHandlers(dravon::dbus::Service& service, EventQueue& queue, ControllerSenders& controller) {
  service.on_signal(kEventSignalIface, "triggerAPP", [&queue, &controller](dravon::dbus::Request& req) {
    return dravon_dbus_event_signal(req, queue, controller);
  });
  service.on_signal(DBUS_INTERFACE_DBUS, "NameOwnerChanged", [&controller](dravon::dbus::Request& req) {
    const char* sender = dbus_message_get_sender(req.message());
    if (sender && std::strcmp(sender, DBUS_SERVICE_DBUS) == 0) controller.ownerChanged();
    return true;
  });
  service.on_signal(kEventSignalIface, "trigger", [](dravon::dbus::Request&) { return true; });
  service.on_signal(kEventSignalIface, "command", [](dravon::dbus::Request&) { return true; });
  service.on_method("com.DravonTech.zwave.event", "event",
                    [&queue](dravon::dbus::Request& req) { return app_dbus_event_method(req, queue); });
}

}  // namespace app
