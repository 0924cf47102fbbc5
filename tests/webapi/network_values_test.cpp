// Value checks and text helpers of the Wi-Fi and WAN keywords, and the survey listing's columns.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "setting_values.h"
#include "settings_summary.h"
#include "site_survey.h"
#include "text_helpers.h"

namespace dravon::webapi {
namespace {

TEST(NetworkValues, DottedAddressesAsInetAddrReadsThem) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.10", true}, {"0.0.0.0", true},   {"10.1", true},       {"0x7f.1", true},
      {"192.168.1.300", false}, {"255.255.255.255", false}, {"", false}, {"1.2.3.4.5", false},
      {"host.example", false}, {"-1", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(is_dotted_address(text), ok) << text;
  EXPECT_FALSE(is_dotted_address(nullptr));
}

TEST(NetworkValues, PiecesSkipEmptyOnesAndStopAtTheMost) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pieces("8.8.8.8;1.1.1.1", ';', 2), (V{"8.8.8.8", "1.1.1.1"}));
  EXPECT_EQ(pieces(";8.8.4.4", ';', 2), (V{"8.8.4.4"}));
  EXPECT_EQ(pieces("a;;b;c", ';', 2), (V{"a", "b"}));
  EXPECT_EQ(pieces(";;", ';', 2), V{});
  EXPECT_EQ(pieces("", ';', 2), V{});
}

TEST(NetworkValues, IntegerReadAsPercentD) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"31", 31},  {"5abc", 5}, {" +7", 7},           {"-1", -1},         {"abc", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {"99999999999", std::nullopt}, {"0x10", 0},
  };
  for (auto [text, n] : cases) EXPECT_EQ(scan_integer(text), n) << text;
}

TEST(NetworkValues, TimeZoneRowIsTheFirstWithTheLabel) {
  const std::pair<const char*, int> cases[] = {
      {"UCT_-11", 1}, {"MST_-07", 5}, {"EAT-3", 49}, {"IST-5:30", 52}, {"17", 0}, {"", 0}, {"mst_-07", 0},
  };
  for (auto [label, row] : cases) EXPECT_EQ(timezone_row(label), row) << label;
}

TEST(TextHelpers, LowerCaseAndTrimInPlace) {
  char mixed[] = "StA-\xc3\x89Z09";
  EXPECT_EQ(stringToLowerCase(mixed), mixed);
  EXPECT_STREQ(mixed, "sta-\xc3\x89z09");

  const std::pair<const char*, const char*> trims[] = {
      {"  My Net \t\r\n", "My Net"}, {"plain", "plain"}, {" \v\f ", ""}, {"", ""}, {"x ", "x"}, {" x", "x"},
  };
  for (auto [text, trimmed] : trims) {
    std::string buf = text;
    EXPECT_STREQ(trimwhitespace(buf.data()), trimmed) << '"' << text << '"';
  }
}

// A listing line with each field at its first column.
std::string survey_line(const std::vector<std::string>& fields) {
  static constexpr size_t kFirst[] = {0, 4, 37, 57, 80, 89};
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    line.resize(kFirst[i], ' ');
    line += fields[i];
  }
  return line;
}

std::vector<std::string> survey(const std::string& listing) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(fmemopen(const_cast<char*>(listing.data()), listing.size(), "r"), fclose);
  std::vector<std::string> rows;
  read_site_survey(in.get(), [&rows](const SurveyNetwork& n) {
    rows.push_back(n.channel + "|" + n.ssid + "|" + n.bssid + "|" + n.security + "|" + n.signal + "|" + n.mode);
  });
  return rows;
}

TEST(SiteSurvey, FixedColumnsUntilAShortLine) {
  std::string name32(32, 'N');
  std::string listing =
      "Ch  SSID header\n" +
      survey_line({"1", "Home Net", "00:11:22:33:44:55", "WPA2PSK/AES", "90", "11b/g/n"}) + "\n" +
      // Fields fill their columns: the name keeps 32 characters, the rest is cut.
      survey_line({"11", name32 + "X", "aa:bb:cc:dd:ee:ff", "WPA1PSKWPA2PSK/TKIPAES", "100", "11b/g/nXX"}) + "\n" +
      // A line ending inside the security column: the fields past its end are empty.
      survey_line({"6", "Short", "00:00:00:00:00:01", "WP"}) + "\n" +
      "abc\n" + survey_line({"9", "After", "00:00:00:00:00:02", "NONE", "5", "11b"}) + "\n";
  EXPECT_EQ(survey(listing), (std::vector<std::string>{
                                 "1|Home Net|00:11:22:33:44:55|WPA2PSK/AES|90|11b/g/n",
                                 "11|" + name32 + "|aa:bb:cc:dd:ee:ff|WPA1PSKWPA2PSK/TKIPAES|100|11b/g/n",
                                 "6|Short|00:00:00:00:00:01|WP||",
                             }));
}

TEST(SiteSurvey, LongLinesArriveInPiecesAndTheHeaderIsSkipped) {
  // A 130-character line is read as 127 characters, then the 3 left over, which end the listing.
  std::string long_line = survey_line({"3", "Long", "00:00:00:00:00:03", "OPEN", "7", "11n"});
  long_line.resize(130, 'z');
  EXPECT_EQ(survey("header\n" + long_line + "\n" + survey_line({"4", "Next"}) + "\n"),
            (std::vector<std::string>{"3|Long|00:00:00:00:00:03|OPEN|7|11nzzzz"}));
  // The listing's end without a short line, and an output of the header alone.
  EXPECT_EQ(survey("header\n" + survey_line({"5", "Last"})), (std::vector<std::string>{"5|Last||||"}));
  EXPECT_EQ(survey("header only\n"), std::vector<std::string>{});
  EXPECT_EQ(survey(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace dravon::webapi
