// The time-zone tables.
#include <gtest/gtest.h>

#include <string>

#include "dravonlog.h"

namespace {

TEST(TimeZone, RowsAndBounds) {
  struct Case {
    uint32_t index;
    const char* tz;
    const char* gmt;
  } cases[] = {
      {0, "UCT_-11", "GMT+11"},     {4, "MST_-07", "GMT+7"},          {5, "MST_-07", "GMT+7"},
      {16, "UCT_000", "GMT+0"},     {17, "GMT_000", "GMT-0"},         {39, "NZS_012", "GMT-12"},
      {40, "IOT-6", "India/Chagos"}, {42, "CCT-6:30", "India/Cocos"}, {50, "EAT-3", "India/Comoro"},
      {51, "IST-5:30", "India/Kolkata"}, {52, "", ""},                {0xFFFFFFFFu, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(sdk_tz_get(c.index), c.tz) << c.index;
    EXPECT_STREQ(sdk_gmt_get(c.index), c.gmt) << c.index;
  }
  EXPECT_EQ(sdk_tz_get(static_cast<uint32_t>(-1)), sdk_tz_get(52)) << "a negative index reads as past the end";
  EXPECT_EQ(sdk_tz_count(), 52);
  EXPECT_EQ(sdk_gmt_count(), 52);
}

TEST(TimeZone, LabelsHaveTheirShape) {
  // Rows 0-39: "XXX_" and a signed two-digit hour offset whose GMT name has the opposite POSIX sign.
  for (uint32_t i = 0; i < 40; ++i) {
    std::string tz = sdk_tz_get(i), gmt = sdk_gmt_get(i);
    ASSERT_EQ(tz.size(), 7u) << i;
    EXPECT_EQ(tz[3], '_') << i;
    int hours = std::stoi(tz.substr(4));
    int posix = std::stoi(gmt.substr(3));
    EXPECT_EQ(hours, -posix) << i;
  }
  for (uint32_t i = 40; i < 52; ++i) EXPECT_EQ(std::string(sdk_gmt_get(i)).rfind("India/", 0), 0u) << i;
}

}  // namespace
