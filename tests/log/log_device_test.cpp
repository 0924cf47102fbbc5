// Writing and reading records through the library and the log device of a temporary root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dravonlog.h"
#include "temp_dir.h"

namespace {

using LogPtr = std::unique_ptr<DravonLog, decltype(&freeDravonLog)>;

LogPtr read_one() { return LogPtr(dravon_log_driver_read(), &freeDravonLog); }

// A fresh root with an empty log device, set before the library's first call.
class LogRoot : public ::testing::Environment {
 public:
  void SetUp() override { root_ = std::make_unique<dravon::test::TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<dravon::test::TempRoot> root_;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new LogRoot);

TEST(LogDevice, RecordsComeBackInOrderWithTheirFields) {
  ASSERT_EQ(dravon_log_write(2, "fnA", 10, "app", "enter %s\n", "fnA"), 1);
  ASSERT_EQ(dravon_log_write(6, "fnB", 20, "UART_BASE", "code %d", 42), 1);
  ASSERT_EQ(dravon_log_write(4, nullptr, 30, nullptr, "%s", ""), 1);

  ASSERT_EQ(setLastLogNum(3), 3);
  auto a = read_one(), b = read_one(), c = read_one();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->level, 2);
  EXPECT_STREQ(a->funcName, "fnA");
  EXPECT_EQ(a->line, 10);
  EXPECT_STREQ(a->tag, "app");
  EXPECT_STREQ(a->msg, "enter fnA\n");
  EXPECT_EQ(a->msgSize, std::strlen("enter fnA\n") + 1);
  EXPECT_EQ(a->tagSize, 4u);
  EXPECT_EQ(a->funcNameSize, 4u);
  EXPECT_GT(a->time, 1600000000);
  EXPECT_GE(a->tv_usec, 0);
  EXPECT_LT(a->tv_usec, 1000000);

  EXPECT_EQ(b->level, 6);
  EXPECT_STREQ(b->tag, "UART_BASE");
  EXPECT_STREQ(b->msg, "code 42");

  // No tag and no function: size and pointer 0; an empty message is the NUL alone.
  EXPECT_EQ(c->tagSize, 0u);
  EXPECT_EQ(c->tag, nullptr);
  EXPECT_EQ(c->funcNameSize, 0u);
  EXPECT_EQ(c->funcName, nullptr);
  EXPECT_EQ(c->msgSize, 1u);
  EXPECT_STREQ(c->msg, "");
  EXPECT_EQ(c->line, 30);
}

TEST(LogDevice, ReadPastTheEndFailsAtTheQuery) {
  dravon_log_write(3, __func__, __LINE__, "t", "x");
  ASSERT_EQ(setLastLogNum(1), 1);
  ASSERT_TRUE(read_one());
  testing::internal::CaptureStderr();
  EXPECT_EQ(dravon_log_driver_read(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("DRAVON_IOCQLOG: ", 0), 0u);
}

TEST(LogDevice, LastNCountsWhatTheDeviceHolds) {
  EXPECT_EQ(setLastLogNum(0), 0);
  EXPECT_EQ(setLastLogNum(-1), 0) << "a negative count is refused";
  // Fill the ring past its capacity: the oldest records give way, the newest stay in order.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(dravon_log_write(3, "fill", i, "fill", "%d", i), 1);
  int reads = setLastLogNum(100000);
  ASSERT_GT(reads, 100);
  ASSERT_LT(reads, 5000);
  int expected = 5000 - reads;
  for (int i = 0; i < reads; ++i, ++expected) {
    auto r = read_one();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->line, expected);
    ASSERT_EQ(std::string(r->msg), std::to_string(expected));
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_one(), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST(LogDevice, LongTextsAreCutButStayTerminated) {
  std::string big(5000, 'm');
  ASSERT_EQ(dravon_log_write(3, "fn", 1, "tag", "%s", big.c_str()), 1);
  ASSERT_EQ(setLastLogNum(1), 1);
  auto r = read_one();
  ASSERT_TRUE(r);
  EXPECT_STREQ(r->tag, "tag");
  EXPECT_STREQ(r->funcName, "fn");
  EXPECT_EQ(r->msgSize, std::strlen(r->msg) + 1);
  EXPECT_GT(r->msgSize, 500u);
  EXPECT_EQ(std::string(r->msg), big.substr(0, r->msgSize - 1));
}

TEST(LogDevice, ConcurrentWritersNeverMixRecords) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      std::string tag = "thread" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) dravon_log_write(3, tag.c_str(), i, tag.c_str(), "%s message %d", tag.c_str(), i);
    });
  for (auto& th : threads) th.join();

  ASSERT_EQ(setLastLogNum(kThreads * kEach), kThreads * kEach);
  std::map<std::string, int> next;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto r = read_one();
    ASSERT_TRUE(r);
    std::string tag = r->tag;
    EXPECT_STREQ(r->funcName, r->tag);
    EXPECT_EQ(r->line, next[tag]) << tag;
    EXPECT_EQ(std::string(r->msg), tag + " message " + std::to_string(next[tag]));
    ++next[tag];
  }
  EXPECT_EQ(next.size(), size_t{kThreads});
}

}  // namespace
