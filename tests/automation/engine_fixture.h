// Test fixture of the automation engine: the store's fixture (temporary root, empty lists) with the
// engine's own services installed, its globals back at their start values, and a manual clock.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>

#include "dravon/clock.h"
#include "engine/dbus_client.h"
#include "engine/engine_services.h"
#include "engine/globals.h"
#include "engine/home_scene.h"
#include "engine/scene_exec.h"
#include "store_fixture.h"

namespace app::test {

// 2024-01-15 09:10:00 UTC, a Monday.
constexpr int64_t kTestEpoch = 1705309800;

inline void resetEngineGlobals() {
  app_quit = 0;
  lan_mac.set("");
  tutkUUID.set("");
  appstart_time_flag = 0;
  checkbox = 0;
  lon = 0.0;
  lat = 0.0;
  enast = 0;
  Check_reply = 0;
  Enablupdatepush = 0;
  gateway_app_star2 = 0;
  gateway_app_star = 1;
  recentLogNum = 1;
  sceneQueue.reset();
  scene_device_number_total = 0;
  astclockflag = 0;
  setDSTflag = 1;
  for (auto* v : {&enableDTS, &save_start_month, &save_start_day, &save_start_hour, &save_end_month, &save_end_day,
                  &save_end_hour})
    *v = 0;
  sunrise = 0;
  sunset = 0;
  abortCount = 0;
  HomeScene.reset();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_TRUE(dravon::make_dirs(root_.path() + "/mnt/DravonData"));
    emptyAllLists();
    resetEngineGlobals();
    dravon::Clock::install(&clock_);
    installAppEngine(&engine_);
  }
  void TearDown() override {
    installAppEngine(nullptr);
    dravon::Clock::install(nullptr);
    dbus_conn = nullptr;
    emptyAllLists();
    {
      std::lock_guard<std::mutex> lock(allDevs_mutex);
      allDev.reset();
    }
    resetEngineGlobals();
  }

  dravon::test::TempRoot root_;
  dravon::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kTestEpoch))};
  AppEngineImpl engine_;
};

}  // namespace app::test
