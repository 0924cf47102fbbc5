// The controller daemon's stand-in of the automation tests.
#include "fake_controller.h"

#include <jansson.h>

#include <stdexcept>

#include "app/config_json.h"

namespace app::test {
namespace {

constexpr const char* kEventLogIface = "com.DravonTech.signal.eventLog";
constexpr const char* kCommandIface = "com.DravonTech.signal.json.command";

// "<cmd> <uid>" of a command text, with " <chid or -> <val>" for a device command.
std::string shortForm(const std::string& text, bool device) {
  JsonPtr root(json_loads(text.c_str(), 0, nullptr));
  const json_t* control = json_object_get(root.get(), "control");
  const char* cmd = json_string_value(json_object_get(control, "cmd"));
  std::string out = std::string(cmd ? cmd : "?") + " " +
                    std::to_string(json_integer_value(json_object_get(control, "uid")));
  if (!device) return out;
  const json_t* chid = json_object_get(control, "chid");
  out += chid ? " " + std::to_string(json_integer_value(chid)) : std::string(" -");
  return out + " " + std::to_string(json_integer_value(json_object_get(control, "val")));
}

}  // namespace

FakeController::FakeController()
    : service_({"com.dravon-tech.www.sdk",
                {std::string("type='signal',interface='") + kCommandIface + "'",
                 std::string("type='signal',interface='") + kEventLogIface + "'"},
                "fake-sdk",
                {}}) {
  using dravon::dbus::Request;
  service_.on_method("com.DravonTech.json.command", "command", [this](Request& req) {
    std::string text;
    if (!req.args(text)) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(text);
      sequence_.push_back("call " + shortForm(text, false));
    }
    if (silent_) return true;
    std::string answer = reply(text);
    return answer.empty() || req.reply(answer);
  });
  service_.on_signal(kCommandIface, "command", [this](Request& req) {
    std::string text;
    if (!req.args(text)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    commandSignals_.push_back(text);
    sequence_.push_back("signal " + shortForm(text, true));
    return true;
  });
  service_.on_signal(kCommandIface, "kick_thedog", [this](Request& req) {
    uint16_t flag = 0;
    if (!req.args(flag)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    kicks_.push_back(flag);
    sequence_.push_back("kick " + std::to_string(flag));
    return true;
  });
  for (const char* member : {"recent", "jsongetall", "MacroEvent"}) {
    service_.on_signal(kEventLogIface, member, [this, member](Request& req) {
      std::string text;
      if (!req.args(text)) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      eventLog_.emplace_back(member, text);
      return true;
    });
  }
  std::string error;
  if (!service_.start(&error)) throw std::runtime_error("fake controller: " + error);
}

FakeController::~FakeController() { service_.stop(); }

void FakeController::setDevices(const std::string& deviceArray) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_ = deviceArray;
}

// The reply to one JSON command: the request's "control" completed by respcode and respmsg, with
// "device" for "getdevice" and "iface" for "getZWID". Nothing for text that is not a command.
std::string FakeController::reply(const std::string& request) {
  JsonPtr root(json_loads(request.c_str(), 0, nullptr));
  json_t* control = json_object_get(root.get(), "control");
  const char* cmd = json_string_value(json_object_get(control, "cmd"));
  if (!cmd) return {};
  JsonPtr out(json_object());
  json_object_set(out.get(), "control", control);
  json_object_set_new(control, "respcode", json_integer(100));
  json_object_set_new(control, "respmsg", json_string("Success"));
  std::string cmdText = cmd;
  if (cmdText == "getdevice") {
    json_int_t uid = json_integer_value(json_object_get(control, "uid"));
    std::string devices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices = devices_;
    }
    JsonPtr all(json_loads(devices.c_str(), 0, nullptr));
    JsonPtr picked(json_array());
    size_t i;
    json_t* d;
    json_array_foreach(all.get(), i, d) {
      if (uid == 256 || json_integer_value(json_object_get(d, "uid")) == uid) json_array_append(picked.get(), d);
    }
    json_object_set(out.get(), "device", picked.get());
  } else if (cmdText == "getZWID") {
    json_object_set_new(out.get(), "iface", json_pack("[{s:i}]", "id", 1));
  }
  return json_dumps_dbg(out.get(), kJsonPrintFlags);
}

bool FakeController::triggerAPP(uint16_t eventCode, uint16_t gid, uint16_t channel, const std::string& payload,
                                std::optional<uint16_t> length) {
  uint16_t len = length.value_or(static_cast<uint16_t>(payload.size()));
  return dravon::dbus::emit_signal(service_.sender(), "/com/DravonTech/sdk", "com.DravonTech.signal.event", "triggerAPP",
                                   eventCode, gid, channel, len, payload);
}

std::vector<std::string> FakeController::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeController::commandSignals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandSignals_;
}

std::vector<uint16_t> FakeController::kicks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kicks_;
}

std::vector<std::string> FakeController::sequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sequence_;
}

std::vector<std::string> FakeController::eventLogSignals(const std::string& member) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [m, text] : eventLog_)
    if (m == member) out.push_back(text);
  return out;
}

std::vector<std::string> FakeController::recent() const { return eventLogSignals("recent"); }

void FakeController::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  commandSignals_.clear();
  kicks_.clear();
  sequence_.clear();
  eventLog_.clear();
}

std::string fakeDevice(int uid, const std::string& code, const std::vector<FakeChannel>& channels, int battery) {
  JsonPtr device(json_pack("{s:i,s:i,s:s,s:s}", "uid", uid, "battery", battery, "code", code.c_str(), "lasttampertime", "0"));
  JsonPtr list(json_array());
  for (const FakeChannel& c : channels)
    json_array_append_new(list.get(), json_pack("{s:i,s:s,s:i,s:i,s:i,s:i,s:i,s:i,s:i,s:i,s:s,s:i}", "chid", c.chid, "name",
                                                c.name.c_str(), "functype", c.functype, "ctrltype", 0, "basicvalue",
                                                c.basicvalue, "Dim_ON_Value", 255, "sensorvalue", 0, "sensorunit", 0,
                                                "tampernotify", c.tampernotify, "lowbattnotify", c.lowbattnotify,
                                                "lastbeattime", "2024-01-01 00:00:00", "mainscene", c.mainscene));
  json_object_set(device.get(), "channel", list.get());
  return json_dumps_dbg(device.get(), kJsonPrintFlags);
}

}  // namespace app::test
