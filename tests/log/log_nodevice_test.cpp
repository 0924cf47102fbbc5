// The library without a log device, and its first open when the device appears.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dravonlog.h"
#include "../common/planted_files.h"
#include "temp_dir.h"

namespace {

int open_descriptors_of(const std::string& path) {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    char target[4096];
    ssize_t len = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, len) == path) ++n;
  }
  closedir(d);
  return n;
}

TEST(LogWithoutDevice, CallsFailQuietlyThenOpenOnceWhenTheDeviceAppears) {
  dravon::test::TempDir tmp("dravon-nodev");
  setenv("DRAVON_ROOT", tmp.path().c_str(), 1);
  const std::string& root = tmp.path();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dravon_log_write(6, __func__, __LINE__, "app", "lost %d", i), -1);
  EXPECT_EQ(dravon_log_driver_read(), nullptr);
  EXPECT_EQ(setLastLogNum(5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The device appears; many threads make their first successful call together.
  ASSERT_TRUE(dravon::test::TempRoot::make_device(root));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] { EXPECT_EQ(dravon_log_write(3, "first", 1, "t", "first call"), 1); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(open_descriptors_of(root + "/dev/logmsg"), 1);
  EXPECT_EQ(setLastLogNum(8), 8);
}

// Something else planted at the device's path is not the device: no record goes through it, no
// call waits on it.
TEST(LogWithoutDevice, APlantedLinkOrFifoIsNoDevice) {
  dravon::test::TempDir tmp("dravon-nodev");
  setenv("DRAVON_ROOT", tmp.path().c_str(), 1);
  for (auto planted : dravon::test::kAllPlanted) {
    SCOPED_TRACE(dravon::test::planted_name(planted));
    dravon::test::Plant plant(planted, tmp.path() + "/dev/logmsg", tmp.path() + "/outside");
    EXPECT_TRUE(dravon::test::ends_within(
        [] {
          for (int i = 0; i < 3; ++i) (void)dravon_log_write(6, "f", 1, "app", "record %d\n", i);
        },
        std::chrono::seconds(5)))
        << "the log call blocked";
    plant.expect_untouched();
  }
}

}  // namespace
