// MAC addresses: the accepted texts, the plus-one carry and the names derived from an address.
#include <gtest/gtest.h>

#include "mac_address.h"

namespace dravon::webapi {
namespace {

TEST(MacAddress, ParsesSixGroupsOfOneOrTwoHexDigits) {
  const std::pair<const char*, const char*> accepted[] = {
      {"00:11:22:33:44:55", "00:11:22:33:44:55"},
      {"00:4F:61:aa:bb:CC", "00:4f:61:aa:bb:cc"},
      {"0:1:2:3:4:5", "00:01:02:03:04:05"},
      // Text after the sixth group is ignored, also a third digit.
      {"00:11:22:33:44:556", "00:11:22:33:44:55"},
      {"00:11:22:33:44:55 trailing", "00:11:22:33:44:55"},
  };
  for (auto [text, formatted] : accepted) {
    auto mac = parse_mac(text);
    ASSERT_TRUE(mac) << text;
    EXPECT_EQ(format_mac(*mac), formatted) << text;
  }
  const char* refused[] = {"", "00:11:22:33:44", "00:11:22:33:44:", "00-11-22-33-44-55", "001:11:22:33:44:55",
                           "00:11:22:33:44:zz", " 00:11:22:33:44:55", "00::11:22:33:44"};
  for (const char* text : refused) EXPECT_FALSE(parse_mac(text)) << text;
}

TEST(MacAddress, PlusOneCarriesUpToTheFourthByte) {
  const std::pair<const char*, const char*> cases[] = {
      {"00:11:22:33:44:55", "00:11:22:33:44:56"},
      {"00:11:22:33:44:ff", "00:11:22:33:45:00"},
      {"00:4f:60:ff:ff:ff", "00:4f:60:00:00:00"},
      {"ff:ff:ff:12:ff:ff", "ff:ff:ff:13:00:00"},
  };
  for (auto [eth, wifi] : cases) EXPECT_EQ(format_mac(mac_plus_one(*parse_mac(eth))), wifi) << eth;
}

TEST(MacAddress, NamesFromAnAddress) {
  MacAddress mac = *parse_mac("00:11:22:33:44:55");
  EXPECT_EQ(device_name("KVQA", mac_reversed(mac)), "KVQA-55:44:33:22:11:00");
  EXPECT_EQ(network_name("KVQB", mac), "KVQB-00:11:22:33:44:55");
  EXPECT_EQ(network_name("KVQB", *parse_mac("00:4F:61:aa:bb:cc")), "brevolt-00-4f-61-aa-bb-cc");
  EXPECT_EQ(network_name("KVQB", *parse_mac("00:4F:62:aa:bb:cc")), "KVQB-00:4f:62:aa:bb:cc");
}

}  // namespace
}  // namespace dravon::webapi
