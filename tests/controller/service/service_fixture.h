// Shared ground of the service's unit tests: requests run through the JSON dispatcher; the core's
// records and manual clock with the view globals reset, and log lines read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controller.h"
#include "core_fixture.h"
#include "dravonlog.h"
#include "json_api.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "service_state.h"

namespace sdktest {

// The reply text of a request, as the bus would carry it.
inline std::optional<std::string> Reply(const std::string& request) {
  return SDKJsonHandlerForStrOnly(request.c_str());
}
// The reply parsed back.
inline JsonPtr Ask(const std::string& request) {
  auto text = Reply(request);
  return JsonPtr(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
}

// A test's log lines: the messages logged after its mark.
class LogMarks {
 protected:
  // Messages logged from now on (read back by LoggedSinceMark).
  void MarkLog() { dravon_log_write(2, "test", 0, "test", "mark %p", static_cast<void*>(this)); }
  std::vector<std::string> LoggedSinceMark() {
    char mark[64];
    snprintf(mark, sizeof mark, "mark %p", static_cast<void*>(this));
    std::vector<std::string> out;
    const int n = setLastLogNum(2000);
    for (int i = 0; i < n; ++i) {
      DravonLog* rec = dravon_log_driver_read();
      if (!rec) break;
      const std::string msg = rec->msg ? rec->msg : "";
      if (msg == mark)
        out.clear();
      else
        out.push_back(msg);
      freeDravonLog(rec);
    }
    return out;
  }
};

class ServiceTest : public CoreTest, public LogMarks {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    CoreTest::SetUp();
  }
};

// A member of a JSON object as text ("" when absent).
inline std::string Text(const json_t* o, const char* key) {
  const json_t* v = json_object_get(o, key);
  return json_is_string(v) ? json_string_value(v) : "";
}
inline json_int_t Int(const json_t* o, const char* key) { return json_integer_value(json_object_get(o, key)); }

}  // namespace sdktest
