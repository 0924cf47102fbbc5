// /proc look-ups, on a process table laid out under a temporary root.
#include <gtest/gtest.h>

#include <string>

#include "dravon/fileio.h"
#include "procfs.h"
#include "temp_dir.h"

namespace dravon::webapi {
namespace {

TEST(Procfs, FindsProgramsByTheFirstWordOfTheirCommandLine) {
  dravon::test::TempRoot root;
  const std::pair<const char*, std::string> procs[] = {
      {"10", std::string("/bin/update\0-k\0", 15)}, {"11", ""}, {"12", std::string("updater\0", 8)},
      {"13", std::string("update\0-k\0x\0", 12)},   {"self", std::string("update\0", 7)},
  };
  for (const auto& [pid, cmdline] : procs) {
    ASSERT_TRUE(make_dirs(root / "/proc/" + pid));
    ASSERT_TRUE(write_file_atomic(root / "/proc/" + pid + "/cmdline", cmdline));
  }
  EXPECT_EQ(proc_find("update"), 13);
  EXPECT_EQ(proc_find("/bin/update"), 10);
  EXPECT_EQ(proc_find("app"), -1);
  EXPECT_EQ(proc_find(""), -1);
}

TEST(Procfs, VirtualMemoryOfAProcess) {
  dravon::test::TempRoot root;
  ASSERT_TRUE(make_dirs(root / "/proc/7"));
  ASSERT_TRUE(write_file_atomic(root / "/proc/7/status", "Name:\tapp\nVmPeak:\t  9000 kB\nVmSize:\t  8192 kB\n"));
  EXPECT_EQ(getVmSize(7), 8192);
  EXPECT_EQ(getVmSize(8), -1);
  EXPECT_EQ(parseLine("VmRSS:\t  123 kB"), 123);
  EXPECT_EQ(parseLine("none"), 0);
}

}  // namespace
}  // namespace dravon::webapi
