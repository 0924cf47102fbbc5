// Sun times beside PyEphem (Debian's python3-ephem, centre at -0:50, no refraction): places with
// latitudes up to 60 degrees either way on days from 2000 to 2037, every result within 6 minutes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/astronomical_clock.h"
#include "process.h"
#include "temp_dir.h"

namespace app::test {
namespace {

TEST(SunReference, WithinSixMinutesOfPyEphem) {
  struct Row {
    double lon, lat;
    int64_t time;
    int32_t rise, set;
  };
  std::mt19937 random(2019);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-60, 60);
  std::uniform_int_distribution<int64_t> time(946684800, 2145916800);
  std::vector<Row> rows;
  std::ostringstream input;
  input.precision(10);
  for (int i = 0; i < 2000; ++i) {
    Row r{lon(random), lat(random), time(random), 0, 0};
    r.rise = astronomical_clock(r.time, 1, r.lon, r.lat);
    r.set = astronomical_clock(r.time, 0, r.lon, r.lat);
    rows.push_back(r);
    input << r.lon << ' ' << r.lat << ' ' << r.rise << ' ' << r.set << '\n';
  }
  dravon::test::TempDir dir;
  const std::string in = dir.path() + "/rows";
  std::ofstream(in) << input.str();
  dravon::test::RunResult result = dravon::test::run(
      {"/bin/sh", "-c", "exec /usr/bin/python3 " SUN_REFERENCE " < " + in}, std::chrono::seconds(60));
  ASSERT_EQ(result.exit_code, 0) << result.out;
  std::istringstream out(result.out);
  int64_t worst = 0;
  for (const Row& r : rows) {
    std::string rise, set;
    ASSERT_TRUE(out >> rise >> set);
    ASSERT_NE(rise, "-") << r.lon << ' ' << r.lat << ' ' << r.time;
    ASSERT_NE(set, "-") << r.lon << ' ' << r.lat << ' ' << r.time;
    const int64_t dRise = std::llabs(std::stoll(rise) - r.rise), dSet = std::llabs(std::stoll(set) - r.set);
    EXPECT_LE(dRise, 360) << r.lon << ' ' << r.lat << ' ' << r.time;
    EXPECT_LE(dSet, 360) << r.lon << ' ' << r.lat << ' ' << r.time;
    worst = std::max({worst, dRise, dSet});
  }
  RecordProperty("worst_seconds", static_cast<int>(worst));
}

}  // namespace
}  // namespace app::test
