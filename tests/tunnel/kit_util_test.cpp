// Kit utilities: console log, address filters, ports, texts, files and the registry hash.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "dravon/fileio.h"
#include "inet_address.h"
#include "kit_util.h"
#include "temp_dir.h"
#include "write_log.h"

namespace velmor {
namespace {

TEST(WriteLog, PrintsOnlyLevelsUpToTheThreshold) {
  struct Case {
    int threshold, level;
    const char* expected;
  } cases[] = {{0, 0, "[error]x 1\n"}, {0, 1, ""}, {0, 7, ""}, {6, 6, "[debug2]x 1\n"}, {6, 7, ""},
               {6, -1, ""},            {3, 3, "[info1]x 1\n"}, {3, 4, ""}};
  for (const auto& c : cases) {
    s_nP2PLogLevel = c.threshold;
    testing::internal::CaptureStdout();
    WriteLog(c.level, "x %d", 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.threshold << "/" << c.level;
  }
  s_nP2PLogLevel = 0;
}

TEST(FilterIPList, KeepsTheClassesAsked) {
  std::vector<std::string> all = {"127.0.0.1", "192.168.1.10", "100.80.1.2", "100.200.1.2", "172.15.0.1",
                                  "172.16.0.1", "172.31.9.9", "172.32.0.1", "10.1.2.3", "8.8.8.8", "100.64.0.0",
                                  "100.128.0.1"};
  EXPECT_EQ(FilterIPList(all, 1), (std::vector<std::string>{"192.168.1.10", "100.80.1.2", "172.16.0.1", "172.31.9.9",
                                                            "10.1.2.3", "100.64.0.0"}));
  EXPECT_EQ(FilterIPList(all, 2),
            (std::vector<std::string>{"100.200.1.2", "172.15.0.1", "172.32.0.1", "8.8.8.8", "100.128.0.1"}));
  EXPECT_EQ(FilterIPList(all, 3).size(), all.size() - 1);
  EXPECT_TRUE(FilterIPList(all, 0).empty());
}

TEST(LocalIPList, NeverListsLoopback) {
  for (const auto& ip : GetFilterLocalIPList(3)) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  EXPECT_LE(GetLocalIPList().size(), 10u);
}

TEST(GetRandomPort, StaysInsideTheHalfOpenRange) {
  for (int i = 0; i < 2000; ++i) {
    uint16_t p = GetRandomPort(8192, 65535);
    ASSERT_GE(p, 8192);
    ASSERT_LT(p, 65535);
  }
  EXPECT_EQ(GetRandomPort(100, 101), 100);
  EXPECT_EQ(GetRandomPort(500, 500), 500);  // an empty range does not divide by zero
}

TEST(GetIPByHostName, DigitsAreTakenAsAnAddress) {
  EXPECT_EQ(GetIPByHostName(""), "");
  EXPECT_EQ(GetIPByHostName("1host"), "1host");
  EXPECT_EQ(GetIPByHostName("localhost"), "127.0.0.1");
}

TEST(Texts, NumbersAndTokens) {
  EXPECT_EQ(StrToINT64("  18446744073709551615x"), 18446744073709551615ull);
  EXPECT_EQ(StrToINT64("abc"), 0u);
  EXPECT_EQ(StringToInt("4294967295"), 4294967295u);
  EXPECT_EQ(StringToInt("12ab"), 12u);
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(StringToken("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(StringToken("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(StringToken("10.0.0.1,10.0.0.2,0", ','), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "0"}));
}

TEST(StrToHash, Djb2OverSignedBytes) {
  EXPECT_EQ(strTohash(""), 5381u);
  EXPECT_EQ(strTohash("abc"), 193485963u);
  EXPECT_EQ(strTohash("\xff"), 177572u);
}

TEST(Files, PrivateFilesAreWrittenAtomicallyAndNeverThroughALink) {
  dravon::test::TempDir dir;
  std::string path = dir / "host.json";
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(fileExists(path), 0);
  ASSERT_TRUE(writeFile(path, std::string("{\"a\":\"1\"}\0tail", 14)));  // up to the terminating zero
  EXPECT_EQ(readFile(path), "{\"a\":\"1\"}");
  EXPECT_EQ(fileExists(path), 1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string bytes("x\0y", 3);
  ASSERT_TRUE(dravon::write_file_atomic(dir / "bin", bytes));
  EXPECT_EQ(readFile(dir / "bin"), bytes);

  std::string secret = dir / "elsewhere";
  ASSERT_TRUE(dravon::write_file_atomic(secret, "outside"));
  std::string link = dir / "client.json";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  EXPECT_EQ(readFile(link), "");
  ASSERT_TRUE(writeFile(link, "{}"));
  EXPECT_EQ(readFile(secret), "outside");
  EXPECT_EQ(readFile(link), "{}");
}

TEST(RandomLocalAddress, UsesAPrivateAddressWhenThereIsOne) {
  auto a = GetRandomLocalAddress();
  if (GetFilterLocalIPList(1).empty()) {
    EXPECT_EQ(a, nullptr);
    return;
  }
  ASSERT_NE(a, nullptr);
  EXPECT_GE(a->port, 8192);
  EXPECT_EQ(FilterIPList({a->ip}, 1).size(), 1u);
}

}  // namespace
}  // namespace velmor
