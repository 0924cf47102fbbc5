// The event log of 200 entries with its sequence numbers, the event filters, and the "recent"
// text that tells listeners of new entries.
#include "engine/event_log.h"

#include <chrono>
#include <cinttypes>
#include <cstdlib>

#include "app/store.h"
#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine/scene_exec.h"
#include "engine_log.h"

namespace app {
namespace {

// The next sequence number; guarded by eventLog_mutex. Restarts at 1 with the process.
uint64_t eventSequence = 1;

constexpr int64_t kNoProductCode = 0xFFFFFFFF;

// The device's "code" text read as hexadecimal, or 0xFFFFFFFF when it is none.
int64_t productCodeOf(const GetDev_dev* device) {
  if (!device || device->code.empty()) return kNoProductCode;
  const char* text = device->code.c_str();
  char* end = nullptr;
  unsigned long long code = std::strtoull(text, &end, 16);
  if (end == text || text[0] == '-' || text[0] == '+') return kNoProductCode;
  return static_cast<uint32_t>(code);
}

}  // namespace

Owned<EventLog> copyEventLog(const EventLog& e) {
  Owned<EventLog> copy = callocEventLog();
  if (!copy) return nullptr;
  copy->eventCode = e.eventCode;
  copy->uid = e.uid;
  copy->channelID = e.channelID;
  copy->productCode = e.productCode;
  copy->funcType = e.funcType;
  copy->sensorValue = e.sensorValue;
  copy->basicValue = e.basicValue;
  copy->Dim_ON_Value = e.Dim_ON_Value;
  copy->dataUnit = e.dataUnit;
  copy->Scene_schedule_time = e.Scene_schedule_time;
  copy->sequence = e.sequence;
  copy->funcName = e.funcName;
  copy->timeStamp = e.timeStamp;
  copy->timeStamp_ms = e.timeStamp_ms;
  // Only meter and colour-switch channels have these records; the copies log a missing source as an error.
  if (e.meter) copy->meter = copyGetDev_dev_channel_meter(e.meter.get());
  if (e.switch_color) copy->switch_color = copyGetDev_dev_channel_switch_color(e.switch_color.get());
  copy->payload = e.payload;
  copy->battery = e.battery;
  return copy;
}

Owned<EventLog> addEventLog(int64_t eventCode, int64_t gid, int64_t chID, const std::optional<std::string>& payload,
                            const GetDev_dev* device, const GetDev_channel* channel) {
  Owned<EventLog> entry = callocEventLog();
  if (!entry) return nullptr;
  auto since = dravon::Clock::get().wall().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  entry->eventCode = eventCode;
  entry->uid = gid;
  entry->channelID = chID;
  entry->productCode = productCodeOf(device);
  entry->battery = device ? device->battery : 0;
  if (channel) {
    entry->funcType = channel->functype;
    entry->sensorValue = channel->sensorvalue;
    entry->basicValue = channel->basicvalue;
    entry->Dim_ON_Value = channel->Dim_ON_Value;
    entry->dataUnit = channel->sensorunit;
    JsonStrCopy(entry->funcName, channel->name.c_str());
    if (channel->meter) entry->meter = copyGetDev_dev_channel_meter(channel->meter.get());
    if (channel->switch_color) entry->switch_color = copyGetDev_dev_channel_switch_color(channel->switch_color.get());
  }
  entry->Scene_schedule_time = sceneQueue.json_last_time.load();
  entry->timeStamp = us / 1000000;
  entry->timeStamp_ms = (us % 1000000) / 1000;
  if (payload && payload->size() > kEventPayloadMax)
    APP_LOG(5, "event %lld: payload of %zu bytes left out of the log\n", static_cast<long long>(eventCode),
            payload->size());
  else
    entry->payload = payload;

  std::lock_guard<std::mutex> lock(eventLog_mutex);
  entry->sequence = static_cast<uint32_t>(eventSequence++);
  Owned<EventLog> copy = copyEventLog(*entry);
  listAppend(std::move(entry), eventLogListHead);
  while (getListObjNum(eventLogListHead) > kEventLogMax) eventLogListHead.pop_front();
  return copy;
}

const EventFilter* filterEvent(const RecordList<EventFilter>& filters, int64_t uid, int64_t channel, int64_t eventCode) {
  auto matches = [](int64_t member, int64_t value) { return member < 0 || member == value; };
  for (const auto& f : filters) {
    if (matches(f->uid, uid) && matches(f->channel, channel) && matches(f->eventCode, eventCode)) {
      APP_LOG(3, "filter dev: %lld ch: %lld eventCode: %lld\n", static_cast<long long>(uid),
              static_cast<long long>(channel), static_cast<long long>(eventCode));
      return f.get();
    }
  }
  APP_LOG(3, "do not filter dev: %lld ch: %lld eventCode: %lld\n", static_cast<long long>(uid),
          static_cast<long long>(channel), static_cast<long long>(eventCode));
  return nullptr;
}

JsonPtr eventLogsToJsonGetRecent(const RecordList<EventLog>& log, uint32_t n) {
  JsonPtr array(json_array());
  if (!array) return nullptr;
  uint32_t taken = 0;
  for (auto it = log.rbegin(); it != log.rend() && taken < n; ++it, ++taken)
    if (JsonPtr entry = eventLogToJson(it->get())) json_array_append(array.get(), entry.get());
  return array;
}

std::string genRecentEvent() {
  JsonPtr root(json_object());
  if (!root) return {};
  json_object_set_new(root.get(), "send.dat_ts", json_integer(appContig_ts.load()));
  std::string mac = lan_mac.get();
  if (!mac.empty()) json_object_set_new(root.get(), "mac", json_string(mac.c_str()));
  JsonPtr entries;
  {
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    entries = eventLogsToJsonGetRecent(eventLogListHead, recentLogNum.load());
  }
  if (entries) json_object_set(root.get(), "eventLog", entries.get());
  return json_dumps_dbg(root.get(), kJsonPrintFlags);
}

void addPushRecentEvent(const RegDevice* phone, const std::optional<std::string>& message, const std::string& uuid) {
  if (!phone || !message || phone->email.empty()) return;
  JsonPtr payload(json_object());
  if (!payload) return;
  json_object_set_new(payload.get(), "email", json_string(phone->email.c_str()));
  json_object_set_new(payload.get(), "msg", json_string(message->c_str()));
  json_object_set_new(payload.get(), "uuid", json_string(uuid.c_str()));
  addEventLog(kEventPushSent, 256, 0, json_dumps_dbg(payload.get(), kJsonPrintFlags), nullptr, nullptr);
  dbus_signal_event(genRecentEvent(), "recent");
}

}  // namespace app
