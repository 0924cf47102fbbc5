// The service's keywords against the simulated module: the JSON entry with the service's hooks,
// and what the module and the host's frames show afterwards.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "json_api.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "sim_fixture.h"

namespace sdktest {

class ServiceSimTest : public SimModuleTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    SimModuleTest::SetUp();
  }
  // The reply's "respcode" to a JSON request.
  static json_int_t Code(const char* request) {
    auto text = SDKJsonHandlerForStrOnly(request);
    JsonPtr r(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
    return json_integer_value(json_object_get(json_object_get(r.get(), "control"), "respcode"));
  }
  // Whether the module holds event `code` for `gid`.
  static bool HasEvent(RFDongle* m, int code, uint16_t gid) {
    std::lock_guard<std::mutex> g(m->eventLock);
    return std::any_of(m->events.begin(), m->events.end(),
                       [&](const auto& e) { return e->eventCode == code && e->gid == gid; });
  }
  // Runs extra-queue job cycles until `done` or about 6 s.
  static bool RunUntil(RFDongle* m, const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      RunJobCycle(m, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  // The frames the host sent with function `func`.
  std::vector<std::vector<uint8_t>> Sent(uint8_t func) const {
    std::vector<std::vector<uint8_t>> out;
    for (auto& f : sim_->received())
      if (f.size() > 4 && f[0] == 0x01 && f[3] == func) out.push_back(f);
    return out;
  }
};

}  // namespace sdktest
