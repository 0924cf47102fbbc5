// The JSON command texts the engine sends to the controller daemon: one object with the single key
// "control", printed compact, ASCII-escaped and with sorted keys.
#include <jansson.h>

#include "app/config_json.h"
#include "engine/dbus_client.h"

namespace app {
namespace {

// {"control":{"cmd":cmd, then the given integer members}}; a member whose name is null is skipped.
struct Member {
  const char* name;
  int64_t value;
};

std::string controlText(const std::string& cmd, std::initializer_list<Member> members) {
  JsonPtr control(json_object());
  JsonPtr root(json_object());
  if (!control || !root) return {};
  json_object_set_new(control.get(), "cmd", json_string(cmd.c_str()));
  for (const Member& m : members)
    if (m.name) json_object_set_new(control.get(), m.name, json_integer(m.value));
  json_object_set(root.get(), "control", control.get());
  return json_dumps_dbg(root.get(), kJsonPrintFlags);
}

const char* chidKey(int64_t channel) { return channel >= 0 ? "chid" : nullptr; }

}  // namespace

std::string queryText(const std::string& cmd, int64_t uid) { return controlText(cmd, {{"uid", uid}}); }

std::string deviceCommandText(const std::string& cmd, int64_t uid, int64_t channel, int64_t value) {
  return controlText(cmd, {{"uid", uid}, {chidKey(channel), channel}, {"val", value}});
}

std::string temperatureCommandText(const std::string& cmd, int64_t uid, int64_t channel, int64_t temperature) {
  return controlText(cmd, {{"uid", uid}, {chidKey(channel), channel}, {"temp", temperature}, {"unit", 1}});
}

std::string sysSoundText(int64_t value) { return controlText("syssound", {{"val", value}}); }

}  // namespace app
