// mtdtool run as on the board, against the flash stand-in: usage, dumps into the current folder,
// writes over a whole-erased partition, and the failures it reports.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "maintenance_support.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

using maintenance_test::flash_bytes;
using maintenance_test::pattern;
using maintenance_test::run_program;

const std::string kProgram = MTDTOOL_BIN;

class Mtdtool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mtd0 the whole flash, mtd1 with 4 KiB erase blocks and a size that is no multiple of 64 KiB,
    // mtd2 locked.
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", 0x30000}, {"Config", 0x11000, 0x1000}, {"Kernel", 0x30000,
                                                                                             0x10000, true}}));
    fill(0, pattern(0x30000, 3));
    fill(1, pattern(0x11000, 4));
  }
  // Writes `bytes` over partition `index` from its start (after unlocking it).
  void fill(int index, const std::string& bytes) {
    auto dev = dravon::mtd::Device::open(dravon::mtd::partition_path(index), O_RDWR);
    ASSERT_TRUE(dev);
    dravon::mtd::Info info;
    ASSERT_TRUE(dev->info(info) && dev->unlock(0, info.size) && dev->erase(0, info.size));
    ASSERT_EQ(dev->write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void arm(const std::string& rules) { ASSERT_TRUE(dravon::write_file_atomic(dravon::mtd::faults_path(), rules)); }

  dravon::test::TempRoot root_;
  dravon::test::TempDir cwd_{"dravon-cwd"};
};

TEST_F(Mtdtool, UsageTextOnHelpAndOnAnUnknownOption) {
  const std::string usage = "Usage: " + kProgram +
                            " [-p partition] [-w file update to partition]\n\n"
                            "    -p partition to be dumped, default: 0\n"
                            "    -w write file to partition\n";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-h"}, 0}, {{"-p", "1", "-h"}, 0}, {{"-x"}, 255}, {{"-p"}, 255}};
  for (const auto& c : cases) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_program(argv, cwd_.path());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, usage) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  struct stat st;
  EXPECT_NE(::stat((cwd_ / "mtd0.bin").c_str(), &st), 0) << "nothing dumped";
}

TEST_F(Mtdtool, DumpsAWholePartitionIntoTheCurrentFolder) {
  struct Case {
    std::vector<std::string> args;
    int partition;
    size_t size;
  } cases[] = {
      {{}, 0, 0x30000},
      {{"-p", "zero"}, 0, 0x30000},
      {{"-p", "1"}, 1, 0x11000},  // the short last piece is copied too
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string dump = cwd_ / ("mtd" + std::to_string(c.partition) + ".bin");
    ::unlink(dump.c_str());
    auto r = run_program(argv, cwd_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "write to " + dump + "\nmtd" + std::to_string(c.partition) + " size = " + std::to_string(c.size) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dravon::read_file(dump), flash_bytes(c.partition, 0, c.size));
    EXPECT_EQ(dravon::read_file(dump)->size(), c.size);
  }
}

TEST_F(Mtdtool, WriteErasesTheWholePartitionThenWritesTheFileFromItsStart) {
  // The locked partition holds old data; the tool unlocks every block before it erases.
  fill(2, std::string(0x30000, '\0'));
  auto dev = dravon::mtd::Device::open(dravon::mtd::partition_path(2), O_RDWR);
  ASSERT_TRUE(dev && dev->lock(0, 0x30000));
  const std::string file = pattern(100000, 9);
  ASSERT_TRUE(dravon::write_file_atomic(cwd_ / "kernel.bin", file));

  auto r = run_program({kProgram, "-p", "2", "-w", "kernel.bin"}, cwd_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "write partition 2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(flash_bytes(2, 0, file.size()), file);
  EXPECT_EQ(flash_bytes(2, file.size(), 0x30000), std::string(0x30000 - file.size(), '\xff')) << "the rest stays erased";

  // A board path for the file resolves under the root, like every path of the gateway.
  dravon::make_dirs(root_ / "/tmp");
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "/tmp/small.bin", "abc"));
  r = run_program({kProgram, "-p", "0", "-w", "/tmp/small.bin"}, cwd_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flash_bytes(0, 0, 4), "abc\xff");
}

TEST_F(Mtdtool, EveryFailureIsReportedAndEndsNonZero) {
  ASSERT_TRUE(dravon::write_file_atomic(cwd_ / "big.bin", pattern(0x30001)));
  ASSERT_TRUE(dravon::write_file_atomic(cwd_ / "small.bin", pattern(10)));
  struct Case {
    const char* what;
    std::string faults;
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {"no such partition", "", {"-p", "7"}, "", "open: No such file or directory\n"},
      {"no such file", "", {"-w", "none.bin"}, "", "open: No such file or directory\n"},
      {"a file larger than the partition", "", {"-w", "big.bin"}, "write partition 0\n",
       "write: No space left on device\n"},
      {"a read error in the dump", "mtd1 fail read at 0x10000\n", {"-p", "1"}, "", "read: Input/output error\n"},
      {"an erase error", "mtd0 fail erase at 0x20000\n", {"-w", "small.bin"}, "", "erase: Input/output error\n"},
      {"a write error", "mtd0 fail write\n", {"-w", "small.bin"}, "write partition 0\n",
       "write: Input/output error\n"},
  };
  for (const auto& c : cases) {
    arm(c.faults);
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_program(argv, cwd_.path());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.args[0] == "-w") {
      EXPECT_EQ(r.out, c.out) << c.what;
    }
  }
}

}  // namespace
