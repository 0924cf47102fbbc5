// Crash-log files: their names, their content read back from the log device, and how they are
// created.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "crash_log.h"
#include "dravon/fileio.h"
#include "dravonlog.h"
#include "../common/planted_files.h"
#include "maintenance_support.h"
#include "sysguard_fixture.h"

namespace {

using dravon::sysguard::CrashLog;
using dravon::sysguard::GuardState;
using dravon::sysguard::Settings;

// 2001-02-03 04:05:06 UTC
const std::chrono::system_clock::time_point kWall(std::chrono::seconds(981173106));

class CrashLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    sysguard_test::use_utc();
    dravon::Clock::install(&clock_);
    settings_.mac_interface = "lo";
    dravon::make_dirs(root_ / "/tmp");
  }
  void TearDown() override { dravon::Clock::install(nullptr); }

  std::string written(const std::optional<std::string>& filter, int records) {
    const std::string path = root_ / "/tmp/log.txt";
    EXPECT_EQ(log_.writeLog(path, filter, records), 1);
    return dravon::read_file(path).value_or("(none)");
  }

  dravon::test::TempRoot root_;
  sysguard_test::SteppingClock clock_{kWall};
  GuardState state_;
  Settings settings_;
  CrashLog log_{state_, settings_};
};

// `text` with each time stamp "hh:mm:ss.uuuuuu " written "T ".
std::string unstamped(const std::string& text) {
  static const std::string shape = "00:00:00.000000 ";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool stamp = i + shape.size() <= text.size();
    for (size_t k = 0; stamp && k < shape.size(); ++k)
      stamp = shape[k] == '0' ? std::isdigit(static_cast<unsigned char>(text[i + k])) != 0 : text[i + k] == shape[k];
    out += stamp ? "T " : text.substr(i, 1);
    i += stamp ? shape.size() : 1;
  }
  return out;
}

TEST_F(CrashLogs, RecordsThatEndALineGetTheirHeadOthersRunOnBare) {
  dravon_log_write(4, "onLight", 12, "app", "light %d on\n", 2);
  dravon_log_write(3, "part", 13, "app", "first half, ");
  dravon_log_write(6, "part", 14, "app", "second half\n");
  dravon_log_write(9, "odd", 15, "app", "level nine\n");
  dravon_log_write(5, nullptr, 16, nullptr, "no tag\n");
  EXPECT_EQ(unstamped(written(std::nullopt, 5)),
            "T 'I' 'app' [onLight,12] light 2 on\n"
            "first half, T 'E' 'app' [part,14] second half\n"
            "T '?' 'app' [odd,15] level nine\n"
            "T 'W' '' [,16] no tag\n");

  ASSERT_TRUE(state_.set_fw_ver_once("1.90.7"));
  EXPECT_EQ(written(std::nullopt, 1).rfind("\n     fw version: v1.90.7\n\n", 0), 0u);
}

TEST_F(CrashLogs, ATagFilterDropsOtherTagsButEachReadCounts) {
  dravon_log_write(4, "f", 1, "platform", "A\n");
  dravon_log_write(4, "f", 2, "app", "B\n");
  dravon_log_write(4, "f", 3, "platform", "C\n");
  dravon_log_write(4, "f", 4, "platformd", "D\n");
  EXPECT_EQ(unstamped(written("platform", 3)), "T 'I' 'platform' [f,3] C\n");
  std::string all = written(std::nullopt, 4);
  EXPECT_NE(all.find("] A\n"), std::string::npos);
  EXPECT_NE(all.find("] D\n"), std::string::npos);
}

TEST_F(CrashLogs, TheFileIsPrivateAndNeverWrittenThroughALink) {
  const std::string path = root_ / "/tmp/log.txt", target = root_ / "/target";
  ASSERT_TRUE(dravon::write_file_atomic(path, "old and longer than what comes now", 0644));
  dravon_log_write(4, "f", 1, "app", "new\n");
  EXPECT_EQ(log_.writeLog(path, std::nullopt, 1), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dravon::read_file(path)->find("old"), std::string::npos);

  // Whatever is planted at the name (in a folder that the web server's group writes too) is
  // neither written through, emptied nor waited on.
  for (auto planted : dravon::test::kAllPlantedWithForeign) {
    SCOPED_TRACE(dravon::test::planted_name(planted));
    dravon::test::Plant plant(planted, path, target);
    ASSERT_TRUE(dravon::test::ends_within([&] { log_.writeLog(path, std::nullopt, 1); }, std::chrono::seconds(5)))
        << "the crash log blocked";
    maintenance_test::LogWatch watch;
    EXPECT_EQ(log_.writeLog(path, std::nullopt, 1), 0);
    plant.expect_untouched();
    EXPECT_EQ(watch.messages("open logFp fail.\n", 6).size(), 1u);
  }
}

// Only the newest crash logs stay, by modification time; other files, and links named like a
// crash log, are left alone.
TEST_F(CrashLogs, PruningKeepsTheNewestCrashLogsOnly) {
  const std::string tmp = root_ / "/tmp";
  const struct {
    const char* name;
    time_t mtime;
    bool crash_log;
  } files[] = {
      {"v1.2.3_001dc9000001_235959_app_Crash.txt", 100, true},
      {"vunknown_001dc9000001_000001_dravon-sdk_Crash.txt", 300, true},
      {"v1.2.3_001dc9000001_120000_app_CPU_loading_73%.txt", 200, true},
      {"v1.2.3_001dc9000001_120001_velmorm2m_Crash.txt", 400, true},
      {"v1.2.3_001dc90000_120000_app_Crash.txt", 1, false},  // a short address
      {"v1.2.3_001dc9000001_1200_app_Crash.txt", 1, false},
      {"v1.2.3_001dc9000001_120000_app_Crash.log", 1, false},
      {"uImage", 1, false},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(dravon::write_file_atomic(tmp + "/" + f.name, "x"));
    const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp + "/" + f.name).c_str(), times, 0), 0);
  }
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/outside", "keep"));
  ASSERT_EQ(::symlink((root_ / "/outside").c_str(), (tmp + "/v9_001dc9000001_000000_app_Crash.txt").c_str()), 0);

  EXPECT_EQ(dravon::sysguard::pruneCrashLogs(tmp, 4), 0u);
  EXPECT_EQ(dravon::sysguard::pruneCrashLogs(tmp, 2), 2u);
  for (const auto& f : files)
    EXPECT_EQ(dravon::read_file(tmp + "/" + f.name).has_value(), !f.crash_log || f.mtime >= 300) << f.name;
  EXPECT_EQ(dravon::read_file(root_ / "/outside"), "keep");
  struct stat st;
  EXPECT_EQ(::lstat((tmp + "/v9_001dc9000001_000000_app_Crash.txt").c_str(), &st), 0);
  EXPECT_EQ(dravon::sysguard::pruneCrashLogs(root_ / "/missing", 0), 0u);

  ASSERT_TRUE(dravon::make_dirs(root_ / "/etc"));
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/etc/sysguard.conf", "crash_logs_kept=7\n"));
  EXPECT_EQ(dravon::sysguard::load_settings().crash_logs_kept, 7);
  EXPECT_EQ(Settings().crash_logs_kept, 5);
}

// Room is made before the new log is written, among the watchdog's own logs only: the new log is
// what `report` gets whatever the others' dates, and other users' files in /tmp (the web server's
// group writes there) are neither counted nor removed.
TEST_F(CrashLogs, UploadPrunesOnlyItsOwnOlderLogsAndKeepsTheNewOne) {
  settings_.crash_logs_kept = 3;
  const std::string tmp = root_ / "/tmp";
  const time_t kFuture = 2114380800;  // 2037-01-01: ahead, and within the board's 32-bit time_t
  struct File {
    std::string name;
    time_t mtime;
    bool own, kept;
  };
  std::vector<File> files = {
      {"v1_001dc9000001_000001_app_Crash.txt", 100, true, false},
      {"v1_001dc9000001_000002_app_Crash.txt", 300, true, false},
      {"v1_001dc9000001_000003_app_Crash.txt", 50, false, true},
  };
  for (int i = 0; i < 3; ++i)  // own, written while the clock ran ahead: the newest two stay
    files.push_back({"v1_001dc9000001_00002" + std::to_string(i) + "_app_Crash.txt", kFuture + i, true, i > 0});
  for (int i = 0; i < 5; ++i)  // another user's, dated ahead
    files.push_back({"v1_001dc9000001_00001" + std::to_string(i) + "_app_Crash.txt", kFuture + 10 + i, false, true});
  for (const auto& f : files) {
    const std::string path = tmp + "/" + f.name;
    ASSERT_TRUE(dravon::write_file_atomic(path, "x"));
    const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    if (!f.own) {
      ASSERT_EQ(::chown(path.c_str(), dravon::test::kForeignUid, dravon::test::kForeignUid), 0) << "needs root";
    }
  }

  sysguard_test::BoardRecord board;
  dravon_log_write(4, "f", 1, "app", "the crash\n");
  EXPECT_TRUE(log_.uploadLog("app", "Crash", "KVQB", std::nullopt, 10));
  const std::string path = tmp + "/vunknown_000000000000_040506_app_Crash.txt";
  EXPECT_EQ(board.take(), (std::vector<std::string>{"report -f " + path + " -m KVQB"}));
  EXPECT_NE(dravon::read_file(path).value_or("").find("] the crash\n"), std::string::npos) << "the new log survives";
  for (const auto& f : files) {
    struct stat st {};
    EXPECT_EQ(::stat((tmp + "/" + f.name).c_str(), &st) == 0, f.kept) << f.name;
    EXPECT_EQ(st.st_uid == dravon::test::kForeignUid, f.kept && !f.own) << f.name;
  }
}

TEST_F(CrashLogs, NamesCarryVersionMacTimeProgramAndReason) {
  EXPECT_EQ(log_.genLogFileName("app", "Crash"), "vunknown_000000000000_040506_app_Crash.txt");
  state_.set_fw_ver_once("1.90.7");
  EXPECT_EQ(log_.genLogFileName("app", "CPU_loading_73%"), "v1.90.7_000000000000_040506_app_CPU_loading_73%.txt");
  settings_.mac_interface = "nosuch0";
  EXPECT_EQ(log_.genLogFileName("app", "Crash"), std::nullopt);
}

TEST_F(CrashLogs, NoInterfaceMeansNoFile) {
  settings_.mac_interface = "nosuch0";
  maintenance_test::LogWatch watch;
  EXPECT_TRUE(log_.uploadLog("app", "Crash", "KVQB", "app", 10));
  EXPECT_EQ(watch.messages("getIfMac() fail\n", 6).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(root_ / "/var/log/board.log")) << "nothing uploaded";
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "/tmp"));
}

TEST_F(CrashLogs, ASecondLogInTheSameSecondReplacesTheFirst) {
  sysguard_test::BoardRecord board;
  dravon_log_write(4, "f", 1, "app", "first\n");
  log_.uploadLog("app", "Crash", "KVQB", "app", 2);  // the record and the file name's log line
  dravon_log_write(4, "f", 2, "app", "second\n");
  log_.uploadLog("app", "Crash", std::nullopt, "app", 2);
  const std::string path = root_ / "/tmp/vunknown_000000000000_040506_app_Crash.txt";
  EXPECT_EQ(board.take(), (std::vector<std::string>{"report -f " + path + " -m KVQB", "report -f " + path + " -m unknown"}));
  const std::string text = dravon::read_file(path).value_or("");
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("] second\n"), std::string::npos);
}

TEST_F(CrashLogs, SysguardsOwnLogEndsInSyncAndReboot) {
  sysguard_test::BoardRecord board;
  EXPECT_TRUE(log_.uploadLog("sysguard", "Crash", "KVQB", std::nullopt, 500));
  const std::string path = root_ / "/tmp/vunknown_000000000000_040506_sysguard_Crash.txt";
  EXPECT_EQ(board.take(), (std::vector<std::string>{"report -f " + path + " -m KVQB", "sync", "reboot"}));
  settings_.mac_interface = "nosuch0";
  EXPECT_TRUE(log_.uploadLog("sysguard", "Crash", "KVQB", std::nullopt, 500));
  EXPECT_EQ(board.take(), (std::vector<std::string>{"sync", "reboot"})) << "no file, the board still restarts";
}

}  // namespace
