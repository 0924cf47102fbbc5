// Atomic file replacement.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "planted_files.h"
#include "temp_dir.h"

namespace {

class FileIo : public ::testing::Test {
 protected:
  int entries() {
    int n = 0;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
  dravon::test::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

TEST_F(FileIo, ReplacesContentAndMode) {
  std::string path = dir_ + "/f";
  ASSERT_TRUE(dravon::write_file_atomic(path, "one"));
  ASSERT_TRUE(dravon::write_file_atomic(path, std::string("two\0three", 9), 0600));
  EXPECT_EQ(dravon::read_file(path), std::string("two\0three", 9));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 1) << "no temporary file is left behind";
}

TEST_F(FileIo, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  EXPECT_FALSE(dravon::write_file_atomic(dir_ + "/missing/f", "x"));
  EXPECT_EQ(errno, ENOENT);
  // A folder in the way: the rename fails, the folder stays, the temporary file is removed.
  ASSERT_TRUE(dravon::make_dirs(dir_ + "/busy/inner"));
  EXPECT_FALSE(dravon::write_file_atomic(dir_ + "/busy", "x"));
  EXPECT_EQ(entries(), 1);
  EXPECT_FALSE(dravon::read_file(dir_ + "/nothing"));
}

TEST_F(FileIo, AFailedStepKeepsTheOldFile) {
  using dravon::WriteStep;
  static WriteStep failing;
  std::string path = dir_ + "/f";
  ASSERT_TRUE(dravon::write_file_atomic(path, "old"));
  for (WriteStep step : {WriteStep::create, WriteStep::chmod, WriteStep::write, WriteStep::sync, WriteStep::close,
                         WriteStep::rename, WriteStep::sync_folder}) {
    failing = step;
    dravon::set_write_step_hook([](WriteStep s) { return s != failing; });
    EXPECT_FALSE(dravon::write_file_atomic(path, "new content"));
    dravon::set_write_step_hook(nullptr);
    EXPECT_EQ(errno, EIO);
    // Only a failure after the rename (the folder's sync) can leave the new content in place.
    std::string expected = step == WriteStep::sync_folder ? "new content" : "old";
    EXPECT_EQ(dravon::read_file(path), expected) << static_cast<int>(step);
    EXPECT_EQ(entries(), 1) << static_cast<int>(step);
    ASSERT_TRUE(dravon::write_file_atomic(path, "old"));
  }
}

TEST(Paths, ResolveUnderTheRootPrefix) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  } cases[] = {{nullptr, "/mnt/DravonData/x", "/mnt/DravonData/x"},
               {"", "/tmp/uImage", "/tmp/uImage"},
               {"/tmp/r", "/dev/logmsg", "/tmp/r/dev/logmsg"},
               {"/tmp/r//", "/proc/mtd", "/tmp/r/proc/mtd"},
               {"/tmp/r", "relative", "relative"}};
  for (const auto& c : cases) {
    if (c.root)
      setenv("DRAVON_ROOT", c.root, 1);
    else
      unsetenv("DRAVON_ROOT");
    EXPECT_EQ(dravon::root_path(c.path), c.expected) << (c.root ? c.root : "(unset)");
  }
  unsetenv("DRAVON_ROOT");
}

// Leftovers of interrupted replacements of one file: its own "<name>.XXXXXX" regular files in its
// folder, nothing else; links are removed neither nor followed.
TEST_F(FileIo, StaleTemporariesOfAFileAreRemoved) {
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ + "/f.Dir123").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, bool>> files = {
      {"f.AbC123", true},  {"f.000000", true}, {"f", false},         {"f.AbC12", false},     {"f.AbC1234", false},
      {"f.AbC12-", false}, {"g.AbC123", false}, {"ff.AbC123", false}, {"sub/f.AbC123", false}, {"outside", false},
  };
  for (const auto& [name, gone] : files) ASSERT_TRUE(dravon::write_file_atomic(dir_ + "/" + name, name));
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (dir_ + "/f.Lnk123").c_str()), 0);
  EXPECT_EQ(dravon::remove_stale_temp_files(dir_ + "/f"), 2u);
  for (const auto& [name, gone] : files)
    EXPECT_EQ(dravon::read_file(dir_ + "/" + name).has_value(), !gone) << name;
  struct stat st;
  EXPECT_EQ(::lstat((dir_ + "/f.Lnk123").c_str(), &st), 0) << "a link is left alone";
  EXPECT_EQ(::stat((dir_ + "/f.Dir123").c_str(), &st), 0);
  EXPECT_EQ(dravon::remove_stale_temp_files(dir_ + "/missing/f"), 0u);
}

// A log file is created and appended to; whatever else is planted at its path is neither written
// through nor waited on, and the append reports the refusal. Another user's file is taken only by a
// caller that shares the file with other users on purpose.
TEST_F(FileIo, LogAppendsGoOnlyIntoARegularFileOfItsOwn) {
  const std::string log = dir_ + "/var/log/x.log";
  ASSERT_TRUE(dravon::make_dirs(dir_ + "/var/log"));
  ASSERT_TRUE(dravon::append_log_file(log, "one\n"));
  ASSERT_TRUE(dravon::append_log_file(log, "two\n"));
  EXPECT_EQ(dravon::read_file(log), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  using dravon::test::Planted;
  for (auto planted : dravon::test::kAllPlantedWithForeign) {
    SCOPED_TRACE(dravon::test::planted_name(planted));
    dravon::test::Plant plant(planted, log, dir_ + "/outside");
    // In a child first: a blocked open would hold the test for good.
    ASSERT_TRUE(dravon::test::ends_within([&] { (void)dravon::append_log_file(log, "x\n"); }, std::chrono::seconds(5)))
        << "the append blocked";
    errno = 0;
    EXPECT_FALSE(dravon::append_log_file(log, "attacker line\n"));
    EXPECT_EQ(errno == EPERM, planted == Planted::foreign_file) << std::strerror(errno);
    EXPECT_NE(errno, 0);
    plant.expect_untouched();
    for (int flags : {O_WRONLY, O_RDWR}) EXPECT_FALSE(dravon::open_log_file(log, flags));
    EXPECT_EQ(static_cast<bool>(dravon::open_log_file(log, O_RDWR, 0644, dravon::LogFileOwner::any_user)),
              planted == Planted::foreign_file);
  }
}

}  // namespace
