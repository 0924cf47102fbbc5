// The records the watchdog's side writes under var/log (its board actions, the uploader's
// stand-in): a link, hard link or FIFO a local user plants there is neither written through nor
// waited on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../common/planted_files.h"
#include "board.h"
#include "temp_dir.h"

namespace {

struct Writer {
  const char* record;                  // under the root
  std::function<void()> write;         // writes one line of the attacker's choosing, in a child
};

TEST(PlantedRecords, NothingPlantedIsWrittenThroughOrWaitedOn) {
  dravon::test::TempRoot root;
  const std::string crash_file = root / "/tmp/crash.txt";
  ASSERT_TRUE(dravon::make_dirs(root / "/tmp") && dravon::write_file_atomic(crash_file, "log"));
  const Writer writers[] = {
      {"/var/log/board.log", [] { dravon::board::set_host_name("gw\nroot::0:0::/:/bin/sh"); }},
      {"/var/log/report.log",
       [&] { ::execl(REPORT_BIN, "report", "-f", crash_file.c_str(), "-m", "\nroot::0:0::/:/bin/sh", nullptr); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.record);
    for (auto planted : dravon::test::kAllPlanted) {
      SCOPED_TRACE(dravon::test::planted_name(planted));
      dravon::test::Plant plant(planted, root / writer.record, root / "/etc/passwd");
      EXPECT_TRUE(dravon::test::ends_within(writer.write, std::chrono::seconds(5))) << "the writer blocked";
      plant.expect_untouched();
    }
    // Once the planted entry is gone, the record is written again.
    ASSERT_EQ(::unlink((root / writer.record).c_str()), 0);
    EXPECT_TRUE(dravon::test::ends_within(writer.write, std::chrono::seconds(5)));
    EXPECT_NE(dravon::read_file(root / writer.record).value_or("").find("root::0:0"), std::string::npos);
  }
}

TEST(PlantedRecords, BoardActionsReportTheRecordTheyCouldNotWrite) {
  dravon::test::TempRoot root;
  dravon::test::Plant plant(dravon::test::Planted::symlink, dravon::board::record_path(), root / "/outside");
  EXPECT_FALSE(dravon::board::restart());
  EXPECT_FALSE(dravon::board::set_clock(0));
  plant.expect_untouched();
  ASSERT_EQ(::unlink(dravon::board::record_path().c_str()), 0);
  EXPECT_TRUE(dravon::board::restart());
}

}  // namespace
