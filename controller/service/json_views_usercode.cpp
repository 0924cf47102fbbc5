// The text of the last User Code Report, which the report handlers raise as event data (the
// keypad's user events and "Usercode update"). Runs on the serial thread through the core's hooks.
#include <mutex>

#include "controller.h"
#include "json_views.h"
#include "safe_text.h"

std::string UsercodereportToJsonstr() {
  auto& u = ctl().usercode;
  uint8_t code[sizeof u.usercode_read];
  {
    std::lock_guard<std::mutex> g(u.usercodeReadLock);
    std::copy(std::begin(u.usercode_read), std::end(u.usercode_read), code);
  }
  JsonPtr o(json_object());
  if (!o) return "";
  json_object_set_new(o.get(), "userID", json_integer(u.userID.load()));
  json_object_set_new(o.get(), "status", json_integer(u.userIDstatus.load()));
  const std::string password = ValidUtf8(code, sizeof code);
  if (!password.empty()) json_object_set_new(o.get(), "password", json_string(password.c_str()));
  char* text = json_dumps(o.get(), JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS);
  if (!text) return "";
  std::string out(text);
  free(text);
  return out;
}
