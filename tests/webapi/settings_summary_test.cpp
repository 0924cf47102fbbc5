// Readings and JSON rules of the settings summary.
#include <gtest/gtest.h>

#include "settings_summary.h"

namespace dravon::webapi {
namespace {

TEST(SettingsSummary, DecimalAndTimeZoneReadings) {
  const std::pair<const char*, int> decimals[] = {
      {"", 0}, {"abc", 0}, {"  42x", 42}, {"-7", -7}, {"+3", 3}, {"99999999999", 2147483647}, {"1.9", 1},
  };
  for (auto [text, n] : decimals) EXPECT_EQ(decimal_reading(text), n) << text;
  const std::pair<const char*, int> zones[] = {
      {"UCT_-11", 1}, {"MST_-07", 5}, {"EAT-3", 49}, {"IST-5:30", 52}, {"Mars", 0}, {"17", 17}, {"", 0},
  };
  for (auto [text, n] : zones) EXPECT_EQ(timezone_number(text), n) << text;
}

TEST(SettingsSummary, KeysFollowTheirKindsRules) {
  using K = SummaryField::Kind;
  auto text = build_summary({
      {"z_zero", K::nonzero_number, "0", 0},
      {"b_num", K::nonzero_number, "12", 12},
      {"a_zero", K::number, "", 0},
      {"c_text", K::text, "na\xc3\xafve \xf0\x9f\x98\x80", 0},
      {"d_bad", K::text, "\xc3", 0},
      {"e_none", K::text, std::nullopt, 0},
      {"SU_PASSWORD", K::text, "p\"w", 0},
  });
  ASSERT_TRUE(text);
  EXPECT_EQ(text->printed,
            "{\"SU_PASSWORD\":\"p\\\"w\",\"a_zero\":0,\"b_num\":12,\"c_text\":\"na\\u00EFve \\uD83D\\uDE00\"}");
  EXPECT_EQ(text->logged, "{\"SU_PASSWORD\":\"***\",\"a_zero\":0,\"b_num\":12,\"c_text\":\"na\\u00EFve \\uD83D\\uDE00\"}");
}

}  // namespace
}  // namespace dravon::webapi
