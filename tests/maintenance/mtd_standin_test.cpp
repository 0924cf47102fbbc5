// The flash stand-in as the updater and the partition tool use it: table, NOR writes, erase and
// lock rules, range limits, and injected failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "maintenance_support.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using dravon::mtd::Device;
using dravon::mtd::Info;
using dravon::mtd::Partition;
using maintenance_test::flash_bytes;

constexpr uint32_t kBlock = 0x10000;

class MtdStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", 4 * kBlock}, {"Factory", 2 * kBlock, 0x1000, true}}));
  }
  std::unique_ptr<Device> open(int index, int flags = O_RDWR) {
    return Device::open(dravon::mtd::partition_path(index), flags);
  }
  void arm(const std::string& rules) { ASSERT_TRUE(dravon::write_file_atomic(dravon::mtd::faults_path(), rules)); }

  dravon::test::TempRoot root_;
};

TEST_F(MtdStandIn, TableListsThePartitionsAndInfoReadsIt) {
  EXPECT_EQ(dravon::read_file(root_ / "/proc/mtd"),
            std::string("dev:    size   erasesize  name\n"
                        "mtd0: 00040000 00010000 \"ALL\"\n"
                        "mtd1: 00020000 00001000 \"Factory\"\n"));
  EXPECT_EQ(flash_bytes(0, 0, 8 * kBlock), std::string(4 * kBlock, '\xff')) << "created erased, at its size";
  auto dev = open(1);
  ASSERT_TRUE(dev);
  Info info;
  ASSERT_TRUE(dev->info(info));
  EXPECT_EQ(info.size, 2 * kBlock);
  EXPECT_EQ(info.erasesize, 0x1000u);

  // A file the table does not list is no device; a missing one is not there at all.
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/dev/mtd9", "x"));
  errno = 0;
  EXPECT_FALSE(open(9));
  EXPECT_EQ(errno, ENODEV);
  EXPECT_FALSE(open(7));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MtdStandIn, WritesOnlyClearBitsUntilAnEraseSetsTheBlockAgain) {
  auto dev = open(0);
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->seek(kBlock - 2, SEEK_SET), kBlock - 2);
  ASSERT_EQ(dev->write("\xf0\xf0\xf0\xf0", 4), 4);
  ASSERT_EQ(dev->seek(kBlock - 2, SEEK_SET), kBlock - 2);
  ASSERT_EQ(dev->write("\x3c\x3c\x3c\x3c", 4), 4);
  EXPECT_EQ(flash_bytes(0, kBlock - 2, 4), "\x30\x30\x30\x30") << "old AND new";

  // Erasing block 1 sets its bytes again and leaves block 0 as it was.
  ASSERT_TRUE(dev->erase(kBlock, kBlock));
  EXPECT_EQ(flash_bytes(0, kBlock - 2, 4), "\x30\x30\xff\xff");
  char back[4];
  ASSERT_EQ(dev->seek(kBlock - 2, SEEK_SET), kBlock - 2);
  ASSERT_EQ(dev->read(back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "\x30\x30\xff\xff");
}

TEST_F(MtdStandIn, RangesFollowTheKernelDevice) {
  auto dev = open(0);
  ASSERT_TRUE(dev);
  struct Case {
    uint32_t start, length;
    int err;  // 0: accepted
  } erases[] = {
      {0, kBlock, 0}, {3 * kBlock, kBlock, 0}, {0, 4 * kBlock, 0}, {0, 0, 0},
      {0x100, kBlock, EINVAL}, {0, 0x100, EINVAL}, {3 * kBlock, 2 * kBlock, EINVAL}, {4 * kBlock, 0, EINVAL},
      {0xffff0000, 0x20000, EINVAL},
  };
  for (const auto& c : erases) {
    errno = 0;
    EXPECT_EQ(dev->erase(c.start, c.length), c.err == 0) << std::hex << c.start << " " << c.length;
    if (c.err) {
      EXPECT_EQ(errno, c.err) << std::hex << c.start << " " << c.length;
    }
  }

  // Reads stop at the end; a write that would cross it is cut short, one at the end fails.
  EXPECT_EQ(dev->seek(0, SEEK_END), 4 * kBlock);
  EXPECT_LT(dev->seek(1, SEEK_END), 0);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(dev->seek(-10, SEEK_END), 4 * kBlock - 10);
  std::string zeros(20, '\0');
  EXPECT_EQ(dev->write(zeros.data(), zeros.size()), 10);
  EXPECT_EQ(dev->write(zeros.data(), zeros.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  char buf[20];
  EXPECT_EQ(dev->read(buf, sizeof buf), 0);
  ASSERT_EQ(dev->seek(-4, SEEK_CUR), 4 * kBlock - 4);
  EXPECT_EQ(dev->read(buf, sizeof buf), 4);

  // Opened read-only, nothing changes the flash.
  auto ro = open(0, O_RDONLY);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->erase(0, kBlock));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(ro->write("x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(MtdStandIn, LockedBlocksRefuseEraseAndWriteUntilUnlocked) {
  auto dev = open(1);
  ASSERT_TRUE(dev);
  EXPECT_FALSE(dev->erase(0, 0x1000));
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(dev->write("\0", 1), -1);
  EXPECT_EQ(errno, EROFS);

  ASSERT_TRUE(dev->unlock(0, 0x2000));
  EXPECT_TRUE(dev->erase(0, 0x2000));
  EXPECT_EQ(dev->write("\0", 1), 1);
  EXPECT_FALSE(dev->erase(0x2000, 0x1000)) << "the next block is still locked";
  EXPECT_FALSE(dev->unlock(0x800, 0x1000));
  EXPECT_EQ(errno, EINVAL);

  // The lock bits outlive the descriptor, as on the chip.
  ASSERT_TRUE(dev->lock(0, 0x1000));
  dev.reset();
  auto again = open(1);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->erase(0, 0x1000));
  EXPECT_TRUE(again->erase(0x1000, 0x1000));
}

TEST_F(MtdStandIn, InjectedFailuresFireAsOftenAsArmedAndOnlyWhereAimed) {
  arm("mtd0 fail erase at 0x10000 times 2\n"
      "mtd0 flip read\n"
      "mtd1 fail info times always\n");
  auto dev = open(0);
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->erase(0, kBlock)) << "not the aimed block";
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(dev->erase(kBlock, kBlock));
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_TRUE(dev->erase(kBlock, kBlock)) << "used up";

  ASSERT_EQ(dev->write("\x12\x34", 2), 2);
  char buf[2];
  ASSERT_EQ(dev->seek(0, SEEK_SET), 0);
  ASSERT_EQ(dev->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "\xed\x34") << "the first byte read comes back inverted once";
  ASSERT_EQ(dev->seek(0, SEEK_SET), 0);
  ASSERT_EQ(dev->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "\x12\x34");

  Info info;
  auto other = open(1);
  ASSERT_TRUE(other);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(other->info(info));
  EXPECT_EQ(dravon::read_file(dravon::mtd::faults_path()), std::string("mtd1 fail info times always\n"));
}

TEST_F(MtdStandIn, HoldRuleStopsTheCallUntilTheRuleIsRemoved) {
  arm("mtd0 hold erase at 0x20000\n");
  auto dev = open(0);
  ASSERT_TRUE(dev);
  std::atomic<bool> done{false};
  std::thread eraser([&] {
    EXPECT_TRUE(dev->erase(2 * kBlock, kBlock));
    done = true;
  });
  struct stat st;
  ASSERT_TRUE(dravon::test::eventually([&] { return ::stat(dravon::mtd::held_path().c_str(), &st) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  arm("");
  eraser.join();
  EXPECT_TRUE(done);
  EXPECT_NE(::stat(dravon::mtd::held_path().c_str(), &st), 0);
}

}  // namespace
