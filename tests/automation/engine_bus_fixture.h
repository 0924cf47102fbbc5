// Test fixture of the automation engine on a private bus: a temporary root with the platform
// stand-in, the controller daemon's stand-in, the store emptied and the engine's globals reset;
// the daemon's service can be started in the test process.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>

#include "dravon/nvram.h"
#include "dravonlog.h"
#include "engine/dbus_service.h"
#include "engine/equeue.h"
#include "engine_fixture.h"
#include "fake_controller.h"
#include "gateway_env.h"

namespace app::test {

class EngineBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    env_ = std::make_unique<dravon::test::GatewayEnv>(options_);
    ASSERT_TRUE(dravon::make_dirs(dataDir()));
    emptyAllLists();
    resetEngineGlobals();
    dravon::Clock::install(&clock_);
    installAppEngine(&engine_);
    controller_ = std::make_unique<FakeController>();
  }
  void TearDown() override {
    service_.reset();
    queue_.stop();
    controller_.reset();
    dbus_conn = nullptr;
    installAppEngine(nullptr);
    dravon::Clock::install(nullptr);
    emptyAllLists();
    {
      std::lock_guard<std::mutex> lock(allDevs_mutex);
      allDev.reset();
    }
    resetEngineGlobals();
    env_.reset();
  }

  std::string dataDir() const { return env_->root().path() + "/mnt/DravonData"; }
  void nvram(const std::string& key, const std::string& value) { ASSERT_EQ(nvram_bufset(1, key.c_str(), value.c_str()), 0); }

  // The daemon's service in this process; its events go into queue_.
  void startService() {
    service_ = std::make_unique<AppDbusService>(queue_);
    ASSERT_EQ(service_->app_dbus_init(), 0);
  }

  // A method call to the daemon from the test's connection: the reply, or nothing.
  template <class... A>
  dravon::dbus::Message call(const char* iface, const char* member, const A&... args) {
    return dravon::dbus::call_method(env_->client(), kAppBusName, "/com/DravonTech/test", iface, member, 3000, args...);
  }
  // The one value of a call's reply.
  template <class T, class... A>
  std::optional<T> ask(const char* iface, const char* member, const A&... args) {
    dravon::dbus::Message reply = call(iface, member, args...);
    T value{};
    if (!reply || !dravon::dbus::read_args(reply.get(), value)) return std::nullopt;
    return value;
  }
  // The error name a call gets when no reply comes within `timeout_ms` (empty when one came).
  template <class... A>
  std::string callError(const char* path, const char* iface, const char* member, int timeout_ms, const A&... args) {
    dravon::dbus::Message msg(dbus_message_new_method_call(kAppBusName, path, iface, member));
    if (!msg) return "(not built)";
    if constexpr (sizeof...(A) > 0) {
      if (!dravon::dbus::append_args(msg.get(), args...)) return "(not built)";
    }
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(env_->client().raw(), msg.get(), timeout_ms, &err);
    std::string name = dbus_error_is_set(&err) ? err.name : "";
    if (reply) dbus_message_unref(reply);
    dbus_error_free(&err);
    return name;
  }

  // Whether one of the last log records holds `text`.
  static bool logged(const std::string& text) { return loggedRecently(text); }

  dravon::test::GatewayOptions options_;  // set before SetUp
  std::unique_ptr<dravon::test::GatewayEnv> env_;
  dravon::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kTestEpoch))};
  AppEngineImpl engine_;
  std::unique_ptr<FakeController> controller_;
  EventQueue queue_;
  std::unique_ptr<AppDbusService> service_;
};

}  // namespace app::test
