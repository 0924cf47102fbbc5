// The NVRAM stand-in library.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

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

}  // namespace
