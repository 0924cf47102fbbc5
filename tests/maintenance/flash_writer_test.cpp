// The flash writer on the stand-in's whole-flash file: erase, write and compare in 64 KiB steps,
// retries, refusal of images that cannot fit, the boot-slot order and the progress texts.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravon/nvram.h"
#include "flash_writer.h"
#include "maintenance_support.h"
#include "progress.h"
#include "temp_dir.h"

namespace {

using maintenance_test::flash_bytes;
using maintenance_test::LogWatch;
using maintenance_test::pattern;
namespace update = dravon::update;

constexpr uint32_t kFlashSize = 0xc00000;
const std::string kSlot1Root = "console=ttyS1,57600n8 init=/init root=/dev/mtdblock8";
const std::string kSlot2Root = "console=ttyS1,57600n8 init=/init root=/dev/mtdblock10";

class FlashWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    dravon::make_dirs(root_ / "/tmp");
    update::kernelPath.clear();
    update::updateStatus("");
  }
  std::string image(const std::string& bytes) {
    std::string path = root_ / "/tmp/image";
    EXPECT_TRUE(dravon::write_file_atomic(path, bytes));
    return path;
  }
  void arm(const std::string& rules) { ASSERT_TRUE(dravon::write_file_atomic(dravon::mtd::faults_path(), rules)); }
  void boot(const dravon::nvram::Block& values) { ASSERT_TRUE(dravon::nvram::store(0, values)); }
  // Fills [offset, offset + n) of the flash with zeros, as old data.
  void scribble(uint32_t offset, size_t n) {
    auto dev = dravon::mtd::Device::open(dravon::mtd::partition_path(0), O_RDWR);
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->seek(offset, SEEK_SET), offset);
    std::string zeros(n, '\0');
    ASSERT_EQ(dev->write(zeros.data(), n), static_cast<ssize_t>(n));
  }
  // The first address erased by each updateFlash: where each slot's write began.
  static std::vector<std::string> slot_starts(const LogWatch& log) {
    std::vector<std::string> starts;
    bool next = false;
    const std::string erasing = "erasing flash address ";
    for (const auto& l : log.lines()) {
      if (l.msg == "enter updateFlash\n") {
        next = true;
      } else if (next && l.msg.rfind(erasing, 0) == 0) {
        starts.push_back(l.msg.substr(erasing.size(), l.msg.size() - erasing.size() - 1));
        next = false;
      }
    }
    return starts;
  }

  dravon::test::TempRoot root_;
};

TEST_F(FlashWriter, WritesTheFileAtItsOffsetAndErasesWholeChunksOnly) {
  const std::string bytes = pattern(0x14000);
  scribble(0x100000, 0x40000);
  LogWatch log;
  ASSERT_TRUE(update::updateFlash(image(bytes), 0x100000));
  EXPECT_EQ(flash_bytes(0, 0x100000, bytes.size()), bytes);
  EXPECT_EQ(flash_bytes(0, 0x114000, 0xc000), std::string(0xc000, '\xff')) << "the rest of the last chunk is erased";
  EXPECT_EQ(flash_bytes(0, 0x120000, 0x20000), std::string(0x20000, '\0')) << "the next chunk is untouched";
  EXPECT_EQ(flash_bytes(0, 0xff000, 0x1000), std::string(0x1000, '\xff'));
  EXPECT_EQ(log.messages("erasing flash address "),
            (std::vector<std::string>{"erasing flash address 0x100000\n", "erasing flash address 0x110000\n"}));
  EXPECT_EQ(log.messages("hasWrited: "), (std::vector<std::string>{"hasWrited: 65536\n", "hasWrited: 81920\n"}));
  EXPECT_EQ(log.count("cmp_retry: 20\n"), 1u);
  EXPECT_EQ(log.count("leave updateFlash, compare: SUCCESS\n"), 1u);
  EXPECT_TRUE(update::currentStatus().empty()) << "no kernel image: no steps counted";

  // An empty file writes nothing and counts as written and verified.
  ASSERT_TRUE(update::updateFlash(image(""), 0x120000));
  EXPECT_EQ(flash_bytes(0, 0x120000, 0x20000), std::string(0x20000, '\0'));
}

TEST_F(FlashWriter, FailedAttemptsAreRetriedUpToTwentyTimes) {
  const std::string bytes = pattern(0x18000);
  struct Case {
    std::string faults;
    bool written;
    std::string last_line;  // of the attempts
    size_t failed_attempts;
  } cases[] = {
      {"mtd0 flip read\n", true, "cmp_retry: 19\n", 1},
      {"mtd0 fail erase at 0x210000 times 19\n", true, "cmp_retry: 1\n", 19},
      {"mtd0 fail write times 20\n", false, "leave updateFlash, compare: FAIL\n", 20},
      {"mtd0 flip read times always\n", false, "leave updateFlash, compare: FAIL\n", 20},
  };
  for (const auto& c : cases) {
    arm(c.faults);
    LogWatch log;
    EXPECT_EQ(update::updateFlash(image(bytes), 0x200000), c.written) << c.faults;
    EXPECT_EQ(log.count("writeFileToFlash fail\n"), c.failed_attempts) << c.faults;
    EXPECT_EQ(log.count(c.last_line), 1u) << c.faults;
    EXPECT_EQ(log.count("erasing flash address 0x200000\n"), c.failed_attempts + (c.written ? 1 : 0))
        << "each attempt starts again from the first chunk: " << c.faults;
    if (c.written) {
      EXPECT_EQ(flash_bytes(0, 0x200000, bytes.size()), bytes) << c.faults;
    }
  }
  // A file that is not there fails every attempt.
  arm("");
  LogWatch log;
  EXPECT_FALSE(update::updateFlash(root_ / "/tmp/missing", 0x200000));
  EXPECT_EQ(log.count("writeFileToFlash fail\n"), 20u);
  EXPECT_EQ(log.count("stat: No such file or directory\n"), 20u);
}

TEST_F(FlashWriter, ImageThatCannotFitIsRefusedBeforeAnyErase) {
  struct Case {
    uint32_t offset;
    size_t size;
  } cases[] = {{kFlashSize - 0x10000, 0x10001}, {kFlashSize, 1}, {0x44000000, 100}, {0xffff0000, 0x20000}};
  scribble(kFlashSize - 0x10000, 0x10000);
  for (const auto& c : cases) {
    LogWatch log;
    EXPECT_FALSE(update::updateFlash(image(pattern(c.size)), c.offset)) << std::hex << c.offset;
    EXPECT_TRUE(log.messages("erasing").empty()) << std::hex << c.offset;
    EXPECT_EQ(log.count("writeFileToFlash fail\n"), 0u) << "not retried";
    EXPECT_EQ(log.messages("image does not fit the flash").size(), 1u);
  }
  EXPECT_EQ(flash_bytes(0, kFlashSize - 0x10000, 0x10000), std::string(0x10000, '\0'));
  // Exactly to the end fits.
  const std::string last = pattern(0x10000);
  EXPECT_TRUE(update::updateFlash(image(last), kFlashSize - 0x10000));
  EXPECT_EQ(flash_bytes(0, kFlashSize - 0x10000, 0x10000), last);
}

TEST_F(FlashWriter, BootArgumentsDecideWhichSlotIsWrittenFirst) {
  struct Case {
    std::string bootargs;
    std::vector<std::string> order;
  } cases[] = {
      {kSlot1Root, {"0xa00000", "0x500000"}},
      {kSlot2Root, {"0x500000", "0xa00000"}},
      {"", {"0x490000", "0xa40000"}},
      {kSlot1Root + " ", {"0x490000", "0xa40000"}},
  };
  const std::string bytes = pattern(0x11000, 7);
  for (const auto& c : cases) {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    boot({{"bootargs", c.bootargs}, {"bootAddr_1", "0xbc500000"}, {"bootAddr_2", "0xbca00000"}});
    int disconnects = 0;
    LogWatch log;
    EXPECT_TRUE(update::updateDualImages(image(bytes), [&] { ++disconnects; })) << c.bootargs;
    EXPECT_EQ(slot_starts(log), c.order) << c.bootargs;
    EXPECT_EQ(disconnects, 1);
    for (const auto& at : c.order) EXPECT_EQ(flash_bytes(0, std::stoul(at, nullptr, 16), bytes.size()), bytes) << at;
    EXPECT_EQ(log.count("leave updateDualImages, ret: SUCCESS\n"), 1u);
  }
}

TEST_F(FlashWriter, SlotWhoseAddressDoesNotParseIsSkipped) {
  struct Case {
    std::string slot1, slot2;
    bool written;
    size_t slots_written;
  } cases[] = {
      {"0xbc490000", "bca40000", true, 1},
      {"0xbc490000", "", true, 1},
      {"0XBC490000", "slot", false, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    boot({{"bootargs", kSlot1Root}, {"bootAddr_1", c.slot1}, {"bootAddr_2", c.slot2}});
    LogWatch log;
    EXPECT_EQ(update::updateDualImages(image(pattern(100))), c.written) << c.slot2;
    EXPECT_EQ(log.count("cmp_retry: 20\n"), c.slots_written) << c.slot2;
    EXPECT_EQ(flash_bytes(0, 0xa40000, 100), std::string(100, '\xff')) << "slot 2 untouched";
  }
}

TEST_F(FlashWriter, ProgressCountsSixStepsPerChunkAboveTheFirstSlot) {
  struct Case {
    const char* what;
    size_t size;
    std::string bootargs, slot1, faults;
    int total;
    std::vector<std::string> texts;  // the first and the last progress text
    size_t steps;
  } cases[] = {
      {"65537 bytes: two chunks", 65537, kSlot1Root, "0xbc490000", "", 12, {"  8 %", "100 %"}, 12},
      {"a retry adds one step past the total", 65537, kSlot1Root, "0xbc490000", "mtd0 flip read\n", 12,
       {"  8 %", "108 %"}, 13},
      {"exactly one chunk", 65536, kSlot2Root, "0xbc490000", "", 6, {" 16 %", "100 %"}, 6},
      {"a slot below 0x490000 counts nothing", 65536, kSlot2Root, "0xbc100000", "", 6, {" 16 %", " 50 %"}, 3},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    boot({{"bootargs", c.bootargs}, {"bootAddr_1", c.slot1}, {"bootAddr_2", "0xbca40000"}});
    arm(c.faults);
    update::kernelPath = image(pattern(c.size));
    LogWatch log;
    EXPECT_TRUE(update::updateDualImages(update::kernelPath)) << c.what;
    EXPECT_EQ(update::progressTotal, c.total) << c.what;
    auto texts = log.messages("", 4);
    ASSERT_EQ(texts.size(), c.steps) << c.what;
    EXPECT_EQ(texts.front(), c.texts[0] + "\n") << c.what;
    EXPECT_EQ(texts.back(), c.texts[1] + "\n") << c.what;
    EXPECT_EQ(update::currentStatus(), c.texts[1]) << c.what;
  }
}

}  // namespace
