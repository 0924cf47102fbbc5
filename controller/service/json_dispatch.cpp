// The JSON command dispatcher: parse, derive the device's module once, announce the keyword, run
// the keyword's handler, and turn its response code into "respcode" and "respmsg" in one place.
#include <cinttypes>
#include <cstring>

#include "console_trace.h"
#include "dbus_service.h"
#include "dravonlog.h"
#include "json_api.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "model/event_codes.h"
#include "model/records.h"
#include "safe_text.h"

namespace {

constexpr int kUnknownCommand = EVENT_UNKNOWN_COMMAND;

// Runs the keyword of `req` and returns its response code.
int RunKeyword(JsonRequest& req, const char* keyword) {
  if (strcmp(keyword, "getevent") == 0) {
    const JsonKeyword* k = FindJsonKeyword(kMainKeywords, kMainKeywordCount, keyword, req.uid);
    return k ? k->handler(req) : kUnknownCommand;
  }
  DRAVON_LOG(3, TAG_API, "JSON cmd:%s, gid:%d\n", keyword, req.uid);
  int code = kUnknownCommand;
  const JsonKeyword* k = FindJsonKeyword(kMainKeywords, kMainKeywordCount, keyword, req.uid);
  if (k) code = k->handler(req);
  RFDongle* system = gpSystemDongle;
  DRAVON_LOG(2, TAG_API, "pStr: %s, gpSystemDongle: 0x%" PRIxPTR ", isCmdHandled: 0x%x\n", keyword,
             reinterpret_cast<uintptr_t>(system), k ? 1 : 0);
  if (k || !system) return code;
  k = FindJsonKeyword(kSystemKeywords, kSystemKeywordCount, keyword, req.uid);
  return k ? k->handler(req) : kUnknownCommand;
}

}  // namespace

JsonPtr DravonJsonHandler(const char* text) {
  if (!text) return nullptr;
  const std::string masked = MaskSecrets(text);
  CONSOLE_TRACE(3, "(%s)", masked.c_str());
  DRAVON_LOG(2, TAG_API, "Dump JSON=%s\n", masked.c_str());
  if (strlen(text) < 2) return nullptr;
  json_error_t err;
  JsonPtr request(json_loads(text, 0, &err));
  if (!request) {
    // The parser's text quotes the input near the error ("... near '<token>'"), which may be a
    // password: only the description is logged.
    std::string what = err.text;
    const size_t near = what.find(" near ");
    if (near != std::string::npos) what.erase(near);
    DRAVON_LOG(6, TAG_API, "JSON bad line %d: %s\n", err.line, what.c_str());
    return nullptr;
  }
  JsonPtr reply(json_object());
  const json_t* control = json_object_get(request.get(), "control");
  if (!control) return reply;

  JsonRequest req;
  req.control = control;
  req.reply = reply.get();
  req.uid = CommonGetJsonInt(control, "uid", 0);
  req.gid = static_cast<uint16_t>(req.uid & 0xFFFF);
  req.module = GetDongleFromGlobalDeviceID(req.gid);
  req.nodeId = GetDeviceIDFromGID(req.gid);
  JsonPtr replyControl(json_object());
  req.replyControl = replyControl.get();
  json_object_set_new(req.replyControl, "uid", json_integer(req.uid));

  int code = kUnknownCommand;
  if (const char* keyword = CommonGetJsonString(control, "cmd")) {
    json_object_set_new(req.replyControl, "cmd", json_string(keyword));
    dravon_dbus_signal_command(keyword);
    code = RunKeyword(req, keyword);
  }
  json_object_set_new(req.replyControl, "respcode", json_integer(code));
  json_object_set_new(req.replyControl, "respmsg", json_string(GetEventCodeMessage(static_cast<unsigned>(code))));
  json_object_set_new(reply.get(), "control", replyControl.release());
  return reply;
}

std::optional<std::string> SDKJsonHandlerForStrOnly(const char* text) {
  JsonPtr reply = DravonJsonHandler(text);
  if (!reply) {
    DRAVON_LOG(6, TAG_API, "jOut is NULL\n");
    return std::nullopt;
  }
  char* printed = json_dumps(reply.get(), kJsonReplyFlags);
  if (!printed) {
    DRAVON_LOG(6, TAG_API, "json_dumps fail.\n");
    return std::nullopt;
  }
  std::string out(printed);
  free(printed);
  return out;
}
