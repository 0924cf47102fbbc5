// Sunrise and sunset: the worked examples to the second, the zone cut, the pieces of the time
// conversion, and defined results on polar days and nights.
#include "engine/astronomical_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace app::test {
namespace {

TEST(SunTimes, WorkedExamplesToTheSecond) {
  struct {
    int64_t time;
    double lon, lat;
    int32_t rise, set;
  } cases[] = {
      {1546300800, 121.5, 25.0, 1546295940, 1546334160},  // 2018-12-31 22:39 and 2019-01-01 09:16 UTC
      {1561939200, -74.0, 40.7, 1561886880, 1561941060},  // anchor on 06-30; sunset above 360 degrees
      {1561939200, 0.0, 0.0, 1561960800, 1562004420},     // settings missing: 06:00 and 18:07 UTC
  };
  for (const auto& c : cases) {
    EXPECT_EQ(astronomical_clock(c.time, 1, c.lon, c.lat), c.rise) << c.lon;
    EXPECT_EQ(astronomical_clock(c.time, 0, c.lon, c.lat), c.set) << c.lon;
  }
}

TEST(SunTimes, ZoneIsCutTowardZero) {
  struct {
    double lon;
    int zone;
  } cases[] = {{-7.6, 0}, {-22.5, -1}, {-74.0, -4}, {7.4, 0}, {7.5, 1}, {121.5, 8}, {-180, -11}, {180, 12}};
  for (const auto& c : cases) EXPECT_EQ(zoneFromLongitude(c.lon), c.zone) << c.lon;
}

TEST(SunTimes, TheAnchorPicksTheLocalDate) {
  // 2019-06-30 23:00 UTC is already July 1st at longitude 121.5 (zone 8): the same day as 07-01 00:00.
  EXPECT_EQ(astronomical_clock(1561935600, 1, 121.5, 25.0), astronomical_clock(1561939200, 1, 121.5, 25.0));
  // and still June 30th at longitude -74 (zone -4) at 2019-07-01 03:59 UTC.
  EXPECT_EQ(astronomical_clock(1561953540, 1, -74.0, 40.7), 1561886880);
  EXPECT_NEAR(astronomical_clock(1561953600, 1, -74.0, 40.7), 1561886880 + 86400, 120) << "04:00 UTC is July 1st there";
}

TEST(SunTimes, ConversionDropsTheSecondsAndKeepsTheSign) {
  struct {
    double ut, lon;
    int64_t seconds;
  } cases[] = {
      {90.0, 0, 6 * 3600},            // 06:00
      {90.26, 0, 6 * 3600 + 60},      // 06:01:02 -> 06:01
      {-15.5, 0, -3600 - 120},        // 01:02 before midnight
      {363.75, 0, 24 * 3600 + 15 * 60},  // the next day
      {-30.0, -74, -2 * 3600},        // y = -6: whole hours only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utToSeconds(c.ut, 0, c.lon, 1), c.seconds) << c.ut;
    EXPECT_EQ(utToSeconds(0, c.ut, c.lon, 0), c.seconds) << c.ut;
  }
  EXPECT_EQ(daysSince2000(946684800 + 86400 * 3 - 1), 2u);
  EXPECT_NEAR(julianCenturies(36525, 0), 1.0, 1e-12);
}

TEST(SunTimes, PolarDaysAndNightsGiveDefinedTimes) {
  const int64_t midsummer = 1561075200;  // 2019-06-21 00:00 UTC
  const int64_t midwinter = 1576886400;  // 2019-12-21 00:00 UTC
  struct {
    int64_t time;
    double lat;
    bool day;  // polar day: 24 hours from sunrise to sunset; polar night: both at solar noon
  } cases[] = {{midsummer, 80, true}, {midwinter, 80, false}, {midsummer, -80, false}, {midwinter, -80, true},
               {midsummer, 90, true}, {midsummer, -90, false}};
  for (const auto& c : cases) {
    const int32_t rise = astronomical_clock(c.time, 1, 15.0, c.lat);
    const int32_t set = astronomical_clock(c.time, 0, 15.0, c.lat);
    const int64_t noon = c.time + 11 * 3600;  // 12:00 local at longitude 15 is about 11:00 UTC
    if (c.day) {
      EXPECT_NEAR(set - rise, 86400, 300) << c.lat;
    } else {
      EXPECT_EQ(rise, set) << c.lat;
      EXPECT_NEAR(rise, noon, 900) << c.lat;
    }
  }
}

TEST(SunTimes, OddSettingsStillGiveATime) {
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
    const int32_t rise = astronomical_clock(1561939200, 1, v, v);
    const int32_t set = astronomical_clock(1561939200, 0, v, v);
    EXPECT_LE(std::abs(int64_t{set} - 1561939200), 3 * 86400) << v;
    EXPECT_LE(std::abs(int64_t{rise} - 1561939200), 3 * 86400) << v;
  }
}

}  // namespace
}  // namespace app::test
