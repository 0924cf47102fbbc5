// The NVRAM stand-in library.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "temp_dir.h"

namespace {

class Nvram : public ::testing::Test {
 protected:
  dravon::test::TempRoot tmp_;
  std::string root_ = tmp_.path();
};

TEST_F(Nvram, SetThenGetPerBlockAndKey) {
  EXPECT_STREQ(nvram_bufget(1, "never"), "");
  ASSERT_EQ(nvram_bufset(1, "CountryRegion", "5"), 0);
  ASSERT_EQ(nvram_bufset(0, "CountryRegion", "boot"), 0);
  ASSERT_EQ(nvram_commit(1), 0);
  EXPECT_STREQ(nvram_bufget(1, "CountryRegion"), "5");
  EXPECT_STREQ(nvram_bufget(0, "CountryRegion"), "boot");
  // Values keep every byte, line ends and backslashes included; several results stay valid at once.
  ASSERT_EQ(nvram_bufset(1, "json", "{\"a\":\"x\\ny\"}\nline2\r\\"), 0);
  ASSERT_EQ(nvram_bufset(1, "empty", ""), 0);
  const char* json = nvram_bufget(1, "json");
  const char* empty = nvram_bufget(1, "empty");
  const char* region = nvram_bufget(1, "CountryRegion");
  EXPECT_STREQ(json, "{\"a\":\"x\\ny\"}\nline2\r\\");
  EXPECT_STREQ(empty, "");
  EXPECT_STREQ(region, "5");
  EXPECT_EQ(dravon::nvram::load(1).size(), 3u);
}

TEST_F(Nvram, BadBlocksAndKeysAreRefused) {
  for (int block : {-1, 2, 99}) {
    EXPECT_EQ(nvram_bufset(block, "k", "v"), -1);
    EXPECT_STREQ(nvram_bufget(block, "k"), "");
    EXPECT_EQ(nvram_commit(block), -1);
  }
  for (const char* key : {"", "a=b", "a\nb", "#c", "[1]"}) EXPECT_EQ(nvram_bufset(1, key, "v"), -1) << key;
  EXPECT_EQ(nvram_bufset(1, nullptr, "v"), -1);
  EXPECT_EQ(nvram_bufset(1, "k", nullptr), -1);
}

TEST_F(Nvram, SeedFillsOnlyMissingBlocksUnlessReset) {
  std::string defaults = root_ + "/defaults";
  ASSERT_TRUE(dravon::write_file_atomic(defaults, "# comment\nfirst=1\n[0]\nbootslot=A\n[1]\nsecond=2\n"));
  ASSERT_EQ(nvram_bufset(1, "mine", "kept"), 0);
  ASSERT_TRUE(dravon::nvram::seed(defaults));
  EXPECT_STREQ(nvram_bufget(0, "bootslot"), "A");
  EXPECT_STREQ(nvram_bufget(1, "mine"), "kept");
  EXPECT_STREQ(nvram_bufget(1, "first"), "");
  ASSERT_TRUE(dravon::nvram::seed(defaults, true));
  EXPECT_STREQ(nvram_bufget(1, "mine"), "");
  EXPECT_STREQ(nvram_bufget(1, "first"), "1");
  EXPECT_STREQ(nvram_bufget(1, "second"), "2");
  EXPECT_FALSE(dravon::nvram::seed(root_ + "/no-such-file"));
}

TEST_F(Nvram, ConcurrentSettersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        nvram_bufset(1, ("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(dravon::nvram::load(1).size(), 100u);
  // Only the store and its lock file remain: no temporary file is left behind.
  int files = 0;
  DIR* d = opendir((root_ + "/etc/nvram").c_str());
  while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(files, 2);
}

// The store may be shared with processes of another user (the web server's children): a set
// that cannot read the store fails and loses nothing, and a replaced store keeps its access.
TEST_F(Nvram, SharedStoreKeepsItsAccessAndIsNeverReplacedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t other = 65534;
  ASSERT_EQ(nvram_bufset(1, "a", "1"), 0);
  std::string store = dravon::nvram::store_path(1);
  auto as_other = [&](const char* key) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(99);
      ::_exit(nvram_bufset(1, key, "2") == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // Root's private store: the other user's set fails and the store is untouched.
  EXPECT_EQ(as_other("b"), 1);
  auto kept = dravon::nvram::load(1);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept["a"], "1");

  // Shared with the other user's group: root's set keeps mode and group, the other user's works.
  std::string folder = root_ + "/etc/nvram";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 0, other), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  ASSERT_EQ(::chown(store.c_str(), 0, other), 0);
  ASSERT_EQ(::chmod(store.c_str(), 0660), 0);
  ASSERT_EQ(nvram_bufset(1, "c", "3"), 0);
  struct stat st;
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, other);
  EXPECT_EQ(as_other("b"), 0);
  auto all = dravon::nvram::load(1);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all["b"], "2");
}

// A block holds the board's size ("key=value" and a NUL per entry): a set that would not fit is
// refused and changes nothing; the size is a setting, 64 KiB by default.
TEST_F(Nvram, ABlockHoldsItsSizeAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(dravon::nvram::block_size(), 65536u);
  EXPECT_EQ(nvram_bufset(1, "big", std::string(65536, 'x').c_str()), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(nvram_bufset(1, "big", std::string(65536 - 5, 'x').c_str()), 0) << "exactly a block";
  EXPECT_EQ(nvram_bufset(1, "a", ""), -1) << "a full block takes no new key";
  ASSERT_EQ(nvram_bufset(1, "big", ""), 0);

  ASSERT_TRUE(dravon::make_dirs(root_ + "/etc"));
  ASSERT_TRUE(dravon::write_file_atomic(root_ + "/etc/nvram.conf", "block_size=1024\n"));
  EXPECT_EQ(dravon::nvram::block_size(), 1024u);
  ASSERT_EQ(nvram_bufset(1, "big", std::string(1000, 'x').c_str()), 0);  // 1005 bytes with "big=" and the NUL
  const struct {
    const char* key;
    size_t value_size;
    int result;
  } sets[] = {
      {"k", 13, 0},    // 1005 + 16 = 1021
      {"k", 16, 0},    // 1024: exactly full
      {"k", 17, -1},   // one byte over
      {"j", 0, -1},    // a new key: over
      {"big", 1001, -1},
      {"big", 990, 0},  // smaller fits again
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(std::string(set.key) + " of " + std::to_string(set.value_size));
    const auto before = dravon::nvram::load(1);
    EXPECT_EQ(nvram_bufset(1, set.key, std::string(set.value_size, 'v').c_str()), set.result);
    const auto after = dravon::nvram::load(1);
    EXPECT_LE(dravon::nvram::used_bytes(after), 1024u);
    if (set.result != 0) {
      EXPECT_TRUE(after == before) << "a refused set changes nothing";
    }
  }

  // A store that an older version let grow past the block may still shrink, never grow.
  ASSERT_TRUE(dravon::nvram::store(1, {{"huge", std::string(4000, 'h')}}));
  EXPECT_EQ(nvram_bufset(1, "more", "1"), -1);
  EXPECT_EQ(nvram_bufset(1, "huge", std::string(3000, 'h').c_str()), 0);
  EXPECT_EQ(nvram_bufset(1, "huge", std::string(3001, 'h').c_str()), -1);

  // Defaults that would not fit a block are not seeded.
  const std::string defaults = root_ + "/defaults";
  ASSERT_TRUE(dravon::write_file_atomic(defaults, "[0]\nboot=" + std::string(2000, 'b') + "\n"));
  EXPECT_FALSE(dravon::nvram::seed(defaults, true));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
