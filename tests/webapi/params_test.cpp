// Percent-decoding and query splitting of the web module's parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "params.h"

namespace dravon::webapi {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(Params, StrictDecodingRefusesMalformedEscapesAndNul) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"json=%7B%7d", "json={}"}, {"a+b", "a+b"},     {"%25zz", "%zz"},     {"", ""},
      {"%zz", std::nullopt},      {"%2", std::nullopt}, {"x%", std::nullopt}, {"a%00b", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_decode_strict(in), out) << in;
}

TEST(Params, LenientDecodingKeepsMalformedEscapesAndStopsAtNul) {
  const std::pair<const char*, const char*> cases[] = {
      {"%7B%7D", "{}"}, {"%zz%41", "%zzA"}, {"50%", "50%"}, {"a%00b", "a"}, {"%2F", "/"}, {"+", "+"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_decode_lenient(in), out) << in;
}

TEST(Params, SplitKeepsTheFirstPlaceAndTheLastValueOfARepeatedKey) {
  EXPECT_THAT(split_args("json=A&easycmd=x&JSON=B&flag&&=v&k=%3D%26"),
              ElementsAre(Pair("json", "B"), Pair("easycmd", "x"), Pair("flag", "1"), Pair("", "v"), Pair("k", "=&")));
  EXPECT_THAT(split_args(""), ElementsAre());
  EXPECT_THAT(split_args("a=1=2"), ElementsAre(Pair("a", "1=2")));
}

}  // namespace
}  // namespace dravon::webapi
