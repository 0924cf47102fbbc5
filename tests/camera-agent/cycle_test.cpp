// Several cycles of the agent in-process on a manual clock, against the portal stub with real wget
// and a fake ifconfig: the first download, the 60-second period, a current program run without a
// download, an update, and a portal that is down. The root holds a blank, so every path in the
// commands is quoted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "dravon/clock.h"
#include "md5.h"
#include "shell_tools.h"
#include "tavlo_fixture.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using tavlo_test::readLines;
using tavlo_test::readText;

constexpr char kMac[] = "02AB00C0FFEE";

class Cycle : public ::testing::Test {
 protected:
  Cycle() {
    std::filesystem::create_directories(root_ + "/etc");
    std::filesystem::create_directories(bin_);
    ::setenv("DRAVON_ROOT", root_.c_str(), 1);
    tavlo_test::writeFile(dir_ / "ifconfig.out", tavlo_test::ifconfigOutput("02:AB:00:C0:FF:EE"));
    tavlo_test::writeFile(bin_ + "/ifconfig", "#!/bin/sh\ncat '" + dir_ / "ifconfig.out" + "'\n", 0755);
    createFolderRecursive(getCameraFolder());
    dravon::Clock::install(&clock_);
  }
  ~Cycle() override {
    if (cycles_.joinable()) {
      // Let the cycles still to run end on a portal-less MAC.
      tavlo_test::writeFile(dir_ / "ifconfig.out", "");
      while (!done_) {
        clock_.advance(kCyclePeriod);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cycles_.join();
    }
    dravon::Clock::install(nullptr);
    ::unsetenv("DRAVON_ROOT");
  }

  void portal(int port) {
    tavlo_test::writeFile(root_ + "/etc/tavlo_init.conf", "portal_host=127.0.0.1\nportal_port=" + std::to_string(port) + "\n");
  }
  // Runs `count` cycles on a thread of their own, with standard output captured.
  void run(int count) {
    cycles_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) bootstrapCycle(path_);
      done_ = true;
    });
  }
  // Waits until the cycle thread sleeps, then stops the capture and returns what it printed since the
  // previous call.
  std::string untilSleeping() {
    EXPECT_TRUE(clock_.wait_for_sleepers(1, std::chrono::seconds(30)));
    out_.stop();
    const std::string all = out_.text();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  void nextCycle(std::chrono::seconds by = kCyclePeriod) {
    out_.start();
    clock_.advance(by);
  }

  dravon::test::TempDir dir_{"tavlo-cycle"};
  std::string root_ = dir_ / "gateway root";
  std::string bin_ = dir_ / "bin";
  std::string path_ = root_ + "/mnt/DravonData/tavlo/tavlo_bootstrap";
  std::string quotedPath_ = "'" + path_ + "'";
  tavlo_test::PathPrefix pathPrefix_{bin_};
  tavlo_test::StdoutCapture out_{dir_ / "out"};
  tavlo_test::StdoutCapture err_{dir_ / "err", STDERR_FILENO};  // wget's progress lines
  dravon::ManualClock clock_;
  std::thread cycles_;
  std::atomic<bool> done_{false};
  size_t seen_ = 0;
};

TEST_F(Cycle, DownloadThenCurrentEveryMinuteThenUpdate) {
  const std::string v1 = tavlo_test::bootstrapProgram(dir_.path(), "v1");
  tavlo_test::writeFile(dir_ / "served", v1);
  tavlo_test::PortalStub stub(dir_.path(), dir_ / "served");
  portal(stub.port());
  const std::string base = "http://127.0.0.1:" + std::to_string(stub.port());
  const std::string download = "wget -O " + quotedPath_ + " '" + base + "/GetBootstrap.php?MAC=" + kMac + "'";
  run(3);

  // First cycle: no program yet, so the check goes with an empty digest, then the download and its
  // confirmation with the file's digest; the program runs with the MAC, its output in its place.
  EXPECT_EQ(untilSleeping(), "Get mac ...\n"
                             "Mac : 02AB00C0FFEE\n"
                             "Get boostrap ...\n"
                             "myCurl cmd: " + download + "\n" +
                             download + "\n"
                             "Get boostrap success and then execute bootstrap\n"
                             "bootstrap v1 02AB00C0FFEE\n"
                             "Leave bootstrap\n"
                             "tavlo_init sleep 60 s\n");
  EXPECT_EQ(stub.requests(), (Lines{"GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=",
                                    "GET /GetBootstrap.php?MAC=02AB00C0FFEE",
                                    "GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=" + md5(v1)}));
  EXPECT_EQ(readText(path_), v1);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // 59 seconds on, the agent still sleeps; at 60 the second cycle finds its program current.
  nextCycle(std::chrono::seconds(59));
  EXPECT_EQ(untilSleeping(), "");
  EXPECT_EQ(stub.requests().size(), 3u);
  nextCycle(std::chrono::seconds(1));
  EXPECT_EQ(untilSleeping(), "Get mac ...\n"
                             "Mac : 02AB00C0FFEE\n"
                             "Get boostrap ...\n"
                             "Get boostrap success and then execute bootstrap\n"
                             "bootstrap v1 02AB00C0FFEE\n"
                             "Leave bootstrap\n"
                             "tavlo_init sleep 60 s\n");
  EXPECT_EQ(stub.requests().size(), 4u);
  EXPECT_EQ(stub.requests().back(), "GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=" + md5(v1));

  // The portal now holds a new program: the old digest is not current, the new one is fetched and run.
  const std::string v2 = tavlo_test::bootstrapProgram(dir_.path(), "v2");
  tavlo_test::writeFile(dir_ / "served", v2);
  nextCycle();
  const std::string third = untilSleeping();
  EXPECT_NE(third.find("Get boostrap success and then execute bootstrap\nbootstrap v2 02AB00C0FFEE\nLeave bootstrap\n"),
            std::string::npos)
      << third;
  const Lines requests = stub.requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(Lines(requests.begin() + 4, requests.end()),
            (Lines{"GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=" + md5(v1),
                   "GET /GetBootstrap.php?MAC=02AB00C0FFEE",
                   "GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=" + md5(v2)}));
  EXPECT_EQ(readLines(dir_ / "bootstrap.args"), (Lines{kMac, kMac, kMac}));
}

TEST_F(Cycle, PortalDownRunsNothingAndAsksAgainEachMinute) {
  portal(1);  // nothing listens on port 1
  const std::string download = "wget -O " + quotedPath_ + " 'http://127.0.0.1:1/GetBootstrap.php?MAC=" + kMac + "'";
  const std::string cycle = "Get mac ...\n"
                            "Mac : 02AB00C0FFEE\n"
                            "Get boostrap ...\n"
                            "myCurl cmd: " + download + "\n" + download + "\n"
                            "tavlo_init sleep 60 s\n";
  run(2);
  EXPECT_EQ(untilSleeping(), cycle);
  nextCycle();
  EXPECT_EQ(untilSleeping(), cycle);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bootstrap.args"));
}

}  // namespace
