// Several processes of one root share the log device: two write, the test process reads back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <string>

#include "dravonlog.h"
#include "gateway_env.h"

namespace {

using dravon::test::Process;
using LogPtr = std::unique_ptr<DravonLog, decltype(&freeDravonLog)>;

LogPtr read_one() { return LogPtr(dravon_log_driver_read(), &freeDravonLog); }

void expect_clean_exit(Process& p) {
  auto st = p.wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
}

TEST(LogProcesses, ThirdProcessReadsTheLastRecordsOfTwoWritersInOrder) {
  dravon::test::TempRoot root;

  // One after the other: the read-back order is exactly the writing order.
  auto a = Process::start({LOG_WRITER, "alpha", "3"});
  expect_clean_exit(a);
  auto b = Process::start({LOG_WRITER, "beta", "3"});
  expect_clean_exit(b);
  ASSERT_EQ(setLastLogNum(6), 6);
  const char* order[] = {"alpha 0", "alpha 1", "alpha 2", "beta 0", "beta 1", "beta 2"};
  for (int i = 0; i < 6; ++i) {
    auto r = read_one();
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->msg, order[i]);
    EXPECT_EQ(r->level, 4);
    EXPECT_STREQ(r->funcName, "writer");
    EXPECT_EQ(r->line, i % 3);
    EXPECT_STREQ(r->tag, i < 3 ? "alpha" : "beta");
  }

  // At the same time: every record arrives whole, each writer's in its own order.
  auto c = Process::start({LOG_WRITER, "gamma", "500"});
  auto d = Process::start({LOG_WRITER, "delta", "500"});
  expect_clean_exit(c);
  expect_clean_exit(d);
  ASSERT_EQ(setLastLogNum(1000), 1000);
  std::map<std::string, int> next;
  for (int i = 0; i < 1000; ++i) {
    auto r = read_one();
    ASSERT_TRUE(r);
    std::string tag = r->tag;
    ASSERT_EQ(std::string(r->msg), tag + " " + std::to_string(next[tag])) << "record " << i;
    ASSERT_EQ(r->line, next[tag]++);
  }
  EXPECT_EQ(next["gamma"], 500);
  EXPECT_EQ(next["delta"], 500);
}

}  // namespace
