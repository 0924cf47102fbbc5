// "network.cgi" through a real Apache: keyword dispatch and outcome texts, the relay keywords,
// "jsonsetall" with its change stamps, and the "jsongetupdate" summary against seeded NVRAM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dravon/nvram.h"
#include "dravonlog.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class KeywordDispatch : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start();
  }
};

TEST_F(KeywordDispatch, EachPairPrintsItsOutputThenItsOutcome) {
  struct Case {
    std::vector<std::string> curl_args;
    std::string body;
  };
  const Case cases[] = {
      // A key named twice runs once, with the second value, at the place of the first.
      {{url("/network.cgi?json=A1&easycmd=reset&json=B2")}, "reply:B2<br>json doneeasy:reset<br>easycmd done"},
      // Only the exact text of a keyword runs.
      {{url("/network.cgi?Json=1&json%20=1&settutkuuid=1")}, "Json doesn't existjson  doesn't existsettutkuuid doesn't exist"},
      // A key cannot add markup to the reply.
      {{url("/network.cgi?%3Cb%3E=1")}, "&lt;b&gt; doesn't exist"},
      // GET values are decoded twice, as POST values are.
      {{url("/network.cgi?json=%257B%257D")}, std::string(kUnknownCommandReply) + "<br>json done"},
      {{"--data-binary", "json=%257B%257D&jsongettitles=scenes", url("/network.cgi")},
       std::string(kUnknownCommandReply) + "<br>json done[\"Evening\"]<br>jsongettitles done"},
      // A GET value that does not decode a second time runs as it is.
      {{url("/network.cgi?jsongettitles=%2525zz")}, "jsongettitles failed"},
      // A daemon that does not answer: "json" still succeeds, the automation relays fail.
      {{url("/network.cgi?json=x&jsongettitles=nolist&jsongetall=1")},
       "json donejsongettitles failed{\"scenes\":[]}<br>jsongetall done"},
      // A malformed escape in a POST body runs nothing.
      {{"--data-binary", "json=%zz", url("/network.cgi")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(curl(c.curl_args).body, c.body) << c.curl_args.back();
  EXPECT_THAT(app_.received("jsongettitles"), ElementsAre("scenes", "%zz", "nolist"));
}

TEST_F(KeywordDispatch, JsonSetAllStampsTheChangeAndFailsOnlyWhenRefused) {
  struct Case {
    int answer;
    std::string body;
  };
  // The automation daemon answers a refused or unchanged configuration with 0.
  const Case cases[] = {{1, "jsonsetall done"}, {0, "jsonsetall failed"}, {kNoReply, "jsonsetall done"}};
  for (const auto& c : cases) {
    setall_answer_ = c.answer;
    nvram_bufset(1, "jsonsetall_number", "");
    long before = static_cast<long>(std::time(nullptr));
    EXPECT_EQ(curl({"--data-binary", "jsonsetall=%257B%2522scenes%2522%253A%255B%255D%257D", url("/network.cgi")}).body,
              c.body);
    long stamp = std::atol(nvram_bufget(1, "jsonsetall_number"));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, static_cast<long>(std::time(nullptr)));
  }
  EXPECT_THAT(app_.received("jsonsetall"), ElementsAre("{\"scenes\":[]}", "{\"scenes\":[]}", "{\"scenes\":[]}"));
}

// The summary for the settings below, written out by hand from the key table: keys sorted by byte
// value, compact, non-ASCII as \u escapes; "jsonsetall_number" (never stamped) and "STA_SSID" (not
// UTF-8) left out; unset numbers 0; the time-zone label of row 4 (also on row 5) gives 5.
constexpr const char* kGoldenSummary =
    "{\"AP_SSID\":\"Caf\\u00E9 \\u2615\",\"PLATFORM_MODEL\":\"KVQB\",\"SU_PASSWORD\":\"s3cr3t-pw\","
    "\"TUTK_UUID\":\"TUTKID0123456789ABCD\",\"TimeZone\":5,\"Velmor_UUID\":\"VELMORID0123456789AB\","
    "\"WifiMode\":\"ap\",\"doscenemode\":1,\"enableastclock\":0,\"enablelock\":0,\"eth:\":\"00:1d:c9:00:00:01\","
    "\"jsongetuserdata_number\":1700000000,\"jsonsetcheckbox\":0,\"jsonsetcheckbox2\":-3,\"language\":2,"
    "\"setastclock_lat\":\"35.68\",\"setastclock_lon\":\"139.69\",\"swversion\":\"1.90:2024-01-02 03:04:05\","
    "\"wifi:\":\"00:1d:c9:00:00:02\"}<br>jsongetupdate done";

TEST_F(KeywordDispatch, JsonGetUpdatePrintsTheSettingsSummary) {
  const std::pair<const char*, const char*> settings[] = {
      {"jsongetuserdata_number", "1700000000"}, {"setastclock_lon", "139.69"}, {"setastclock_lat", "35.68"},
      {"TUTK_UUID", "TUTKID0123456789ABCD"},    {"UUID", "VELMORID0123456789AB"}, {"WifiMode", "ap"},
      {"SSID1", "Caf\xc3\xa9 \xe2\x98\x95"},     {"STA_SSID1", "bad\xff\xfe"},     {"TimeZone", "MST_-07"},
      {"jsonsetcheckbox2", " -3x"},             {"SU_PASSWORD", "s3cr3t-pw"},     {"doscenemode", "1"},
      {"language", "2"},
  };
  for (auto [k, v] : settings) ASSERT_EQ(nvram_bufset(1, k, v), 0);
  EXPECT_EQ(curl({url("/network.cgi?jsongetupdate=1")}).body, kGoldenSummary);

  // The summary is logged, its password masked.
  std::string logged = WebFixture::logged("apache");
  EXPECT_THAT(logged, HasSubstr("20.{\"AP_SSID\""));
  EXPECT_THAT(logged, HasSubstr("\"SU_PASSWORD\":\"***\""));
  EXPECT_THAT(logged, Not(HasSubstr("s3cr3t-pw")));
}

}  // namespace
}  // namespace dravon::test
