// The board's 56-byte log record and its ioctl numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "dravonlog_record.h"

namespace {

uint32_t word_at(const unsigned char* rec, int offset) {
  return rec[offset] | rec[offset + 1] << 8 | rec[offset + 2] << 16 | static_cast<uint32_t>(rec[offset + 3]) << 24;
}

TEST(LogRecord, FieldsSitAtTheBoardOffsetsInLittleEndian) {
  DravonLog log{};
  log.time = 0x11223344;
  log.tv_sec = 0x55667788;
  log.tv_usec = 999999;
  log.level = 6;
  log.line = -7;
  char tag[] = "app";
  log.tagSize = sizeof tag;
  log.tag = tag;
  log.msgSize = 0;
  log.funcNameSize = 0;
  unsigned char rec[DRAVON_LOG_RECORD_SIZE];
  std::memset(rec, 0xAA, sizeof rec);
  dravon_log_encode(&log, rec);

  EXPECT_EQ(word_at(rec, 0), 0u) << "reserved word";
  EXPECT_EQ(word_at(rec, 4), 0x11223344u);
  EXPECT_EQ(rec[4], 0x44) << "little-endian";
  EXPECT_EQ(word_at(rec, 8), 0x55667788u);
  EXPECT_EQ(word_at(rec, 12), 999999u);
  EXPECT_EQ(word_at(rec, 16), 6u);
  EXPECT_EQ(word_at(rec, 20), 4u);
  EXPECT_EQ(word_at(rec, 28), 0u);
  EXPECT_EQ(word_at(rec, 32), 0u) << "an absent text has address 0";
  EXPECT_EQ(word_at(rec, 36), 0u);
  EXPECT_EQ(word_at(rec, 40), 0u);
  EXPECT_EQ(static_cast<int32_t>(word_at(rec, 44)), -7);
  EXPECT_EQ(word_at(rec, 48), 0u);
  EXPECT_EQ(word_at(rec, 52), 0u);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(word_at(rec, 24), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tag)));
  }

  DravonLog back{};
  dravon_log_decode(rec, &back);
  EXPECT_EQ(back.time, log.time);
  EXPECT_EQ(back.tv_sec, log.tv_sec);
  EXPECT_EQ(back.tv_usec, log.tv_usec);
  EXPECT_EQ(back.level, 6);
  EXPECT_EQ(back.line, -7);
  EXPECT_EQ(back.tagSize, 4u);
  EXPECT_EQ(back.msgSize, 0u);
}

TEST(LogRecord, IoctlRequestsCarryTypeNumberSizeAndDirection) {
  struct Case {
    unsigned long request;
    unsigned dir, nr, size;
  } cases[] = {{DRAVON_IOCSLOG, _IOC_WRITE, 1, 56},
               {DRAVON_IOCQLOG, _IOC_READ, 2, 56},
               {DRAVON_IOCGLOG, _IOC_READ, 3, 56},
               {DRAVON_IOCSLASTLOGS, _IOC_READ, 4, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(_IOC_TYPE(c.request), 'k');
    EXPECT_EQ(_IOC_NR(c.request), c.nr);
    EXPECT_EQ(_IOC_SIZE(c.request), c.size);
    EXPECT_EQ(_IOC_DIR(c.request), c.dir);
  }
#if defined(__mips__)
  // The values the board's driver answers to.
  EXPECT_EQ(DRAVON_IOCSLOG, 0x80386B01u);
  EXPECT_EQ(DRAVON_IOCQLOG, 0x40386B02u);
  EXPECT_EQ(DRAVON_IOCGLOG, 0x40386B03u);
  EXPECT_EQ(DRAVON_IOCSLASTLOGS, 0x40046B04u);
#endif
}

}  // namespace
