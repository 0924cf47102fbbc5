// Small utilities: the receive ring, byte readers, number and time texts.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/util.h"

TEST(Ring, FullRingReadsNothingAndEmptyRingRewinds) {
  RingBuffer ring;
  ring.Init(2000);
  std::vector<uint8_t> bytes(2000, 0x5A);
  EXPECT_EQ(ring.Write(bytes.data(), bytes.size()), 2000u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(ring.ReadFromFd(fds[0]), 0);  // full: the byte stays in the pipe
  ring.Consume(1500);
  EXPECT_EQ(ring.ReadFromFd(fds[0]), 1);
  EXPECT_EQ(ring.CopyData().back(), 'x');  // written across the end of the buffer
  ring.Consume(5000);
  EXPECT_EQ(ring.used(), 0u);
  EXPECT_EQ(ring.readIndex(), 0u);
  EXPECT_EQ(ring.writeIndex(), 0u);
  close(fds[0]);
  close(fds[1]);
}

TEST(Bytes, ReadMostSignificantFirst) {
  const uint8_t a[] = {0xFF, 0xFE, 0x01};
  EXPECT_EQ(GetIntFromByteLEEx(a, 0, 2), -2);
  EXPECT_EQ(GetIntFromByteLEEx(a, 0, 3), 16776705);
  EXPECT_EQ(GetIntFromByteLEEx(a, 0, 1), -1);
  EXPECT_EQ(GetIntFromByteLEEx(a, 0, 0), 0);
  const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(GetIntFromByteLE(b, 0), 0x12345678u);
}

TEST(Texts, NumbersAndTimes) {
  EXPECT_EQ(MyAtoI("0", 7), 0);
  EXPECT_EQ(MyAtoI("abc", 7), 7);
  EXPECT_EQ(MyAtoI(nullptr, 9), 9);
  EXPECT_EQ(MyAtoI("42", 7), 42);
  char buf[32];
  GetDatetimeString(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(GetDatetimeString(100, buf, 10), 0);
  EXPECT_EQ(DiffMs(10, 900000, 12, 100000), 1200);
}
