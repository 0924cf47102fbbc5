// Serialisers of the event logs and the two event-log texts with the gateway status values
// ("jsongeteventbyseq", "jsongetmacroeventbyseq"); the callers hold the log's mutex.
#include <chrono>
#include <cstdlib>

#include "app/config_json.h"
#include "app/engine.h"
#include "app/snapshot.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "json_build.h"
#include "store_log.h"

namespace app {
namespace {

constexpr int64_t kEventSentMessage = 5032;  // an entry that logs a sent message: no device keys
constexpr int64_t kClockNotSet = 1548069799;  // 2019-01-21 11:23:19 UTC

std::atomic<uint32_t> seqold{0};
std::atomic<int32_t> udn_num{0};
std::atomic<int32_t> san_num{0};

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(dravon::Clock::get().wall().time_since_epoch()).count();
}

// Reads one NVRAM number through the engine into `kept`; false when the platform did not answer.
bool readNvramNumber(const char* key, std::atomic<int32_t>& kept) {
  std::optional<std::string> value = appEngine().app_dbus_get_nvram(key);
  if (!value) return false;
  kept = std::atoi(value->c_str());
  return true;
}

// The configuration time stamp the clients compare with their own.
int64_t updateConfigTimeStamp(int64_t now) {
  int64_t ts = appContig_ts.load();
  int64_t san = san_num.load(), udn = udn_num.load();
  if (ts == 0) ts = now;
  if (ts < san)
    ts = san;
  else if (ts < udn)
    ts = udn;
  if (now < kClockNotSet) ts = san;
  appContig_ts = ts;
  return ts;
}

std::string print(const JsonPtr& json) { return json_dumps_dbg(json.get(), kJsonPrintFlags); }

}  // namespace

JsonPtr meterToJson(const GetDev_channel_meter* meter) {
  if (!meter) {
    APP_LOG(6, "meter is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "watt", meter->watt);
  putInt(o.get(), "current", meter->current);
  putInt(o.get(), "kwh", meter->kwh);
  putInt(o.get(), "pf", meter->pf);
  putInt(o.get(), "voltage", meter->voltage);
  return o;
}

JsonPtr switchColorCompsToJson() {
  JsonPtr array(json_array());
  if (!array) return nullptr;
  for (size_t i = 0; i < comp_value_uid.size(); ++i) {
    JsonPtr comp(json_object());
    if (!comp) continue;
    putInt(comp.get(), "comp_id", comp_value_uid[i].load());
    putInt(comp.get(), "value", comp_value_color_val[i].load());
    appendValue(array.get(), std::move(comp));
  }
  return array;
}

JsonPtr switchcolorToJson(const GetDev_channel_switch_color* record) {
  if (!record) {
    APP_LOG(3, "switch_color is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "comp_mask1", record->comp_mask1);
  putInt(o.get(), "comp_mask2", record->comp_mask2);
  putValue(o.get(), "comp_value", switchColorCompsToJson());
  return o;
}

JsonPtr eventLogToJson(const EventLog* e) {
  if (!e) {
    APP_LOG(6, "eLog is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "eventCode", e->eventCode);
  putInt(o.get(), "sequence", e->sequence);
  putInt(o.get(), "timeStamp", e->timeStamp);
  putInt(o.get(), "timeStamp_ms", e->timeStamp_ms);
  putInt(o.get(), "Scene_schedule_time", e->Scene_schedule_time);
  if (e->eventCode != kEventSentMessage) {
    putText(o.get(), "funcName", e->funcName);
    const std::pair<const char*, int64_t> numbers[] = {
        {"uid", e->uid},           {"channelID", e->channelID},       {"productCode", e->productCode},
        {"funcType", e->funcType}, {"sensorValue", e->sensorValue},   {"basicValue", e->basicValue},
        {"Dim_ON_Value", e->Dim_ON_Value}, {"dataUnit", e->dataUnit}, {"battery", e->battery}};
    for (const auto& n : numbers) putInt(o.get(), n.first, n.second);
    if (e->meter) putValue(o.get(), "meter", meterToJson(e->meter.get()));
    if (e->switch_color) putValue(o.get(), "switch_color", switchcolorToJson(e->switch_color.get()));
  }
  if (e->payload) putValue(o.get(), "payload", JsonPtr(json_loads(e->payload->c_str(), 0, nullptr)));
  // Sequence numbers that drop mean the engine restarted its log: have the sun times sent again.
  if (e->sequence < seqold.load()) appEngine().clearSunTimes();
  seqold = e->sequence;
  return o;
}

JsonPtr macroEventLogToJson(const MacroEventLog* e) {
  if (!e) {
    APP_LOG(6, "log  is NULL\n");
    return nullptr;
  }
  JsonPtr o(json_object());
  if (!o) return nullptr;
  putInt(o.get(), "sequence", e->sequence);
  if (e->name) putText(o.get(), "name", *e->name);
  if (e->scene) putText(o.get(), "scene", *e->scene);
  putInt(o.get(), "timeStamp", e->timeStamp);
  return o;
}

std::string eventLogsToStrBySeq(const RecordList<EventLog>& list, int sequence) {
  JsonPtr o(json_object());
  JsonPtr entries(json_array());
  if (!o || !entries) return {};
  for (const auto& e : list)
    if (e->sequence >= static_cast<uint32_t>(sequence)) appendValue(entries.get(), eventLogToJson(e.get()));
  putValue(o.get(), "eventLog", std::move(entries));
  EngineStatus st = appEngine().status();
  putInt(o.get(), "checkbox", st.checkbox);
  putInt(o.get(), "scene_exec_check_enable", st.scene_exec_check_enable);
  putInt(o.get(), "scene_success", st.scene_success);
  putInt(o.get(), "gateway_app_star", st.gateway_app_star);
  putInt(o.get(), "deoscene_n_run", st.deoscene_n_run);
  putInt(o.get(), "scene_device_success_number", st.scene_device_success_number);
  putInt(o.get(), "scene_device_number_total", st.scene_device_number_total);
  int64_t now = nowSeconds();
  putInt(o.get(), "Now_timeStamp", now);
  if (readNvramNumber("jsongetuserdata_number", udn_num)) putInt(o.get(), "udn", udn_num.load());
  if (readNvramNumber("jsonsetall_number", san_num)) putInt(o.get(), "san", san_num.load());
  putInt(o.get(), "send.dat_ts", updateConfigTimeStamp(now));
  return print(o);
}

std::string macroEventLogsToStrBySeq(const RecordList<MacroEventLog>& list, int sequence) {
  JsonPtr o(json_object());
  JsonPtr entries(json_array());
  if (!o || !entries) return {};
  for (const auto& e : list)
    if (e->sequence >= 0 && e->sequence >= sequence) appendValue(entries.get(), macroEventLogToJson(e.get()));
  putValue(o.get(), "macroEventLog", std::move(entries));
  putText(o.get(), "mac", appEngine().status().lan_mac);
  return print(o);
}

}  // namespace app
