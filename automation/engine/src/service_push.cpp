// The push interface over D-Bus: one message text for every registered phone.
#include "engine/globals.h"
#include "engine/push.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

// Replies "fail" when the text could not be queued, else "done".
bool app_dbus_send_push(dravon::dbus::Request& req) {
  std::string word;
  if (!stringArg(req, word)) return false;
  APP_LOG(3, "word: %s\n", word.c_str());
  int ret = sendPushMsg(word, tutkUUID.get());
  return replyWith(req, std::string(ret < 0 ? "fail" : "done"));
}

}  // namespace

void addPushHandlers(dravon::dbus::Service& service) {
  service.on_method("com.DravonTech.message.pushMsg", "message", app_dbus_send_push);
}

}  // namespace app
