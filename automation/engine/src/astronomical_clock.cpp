// Sunrise and sunset by a low-precision solar model (mean longitude and anomaly, ecliptic
// longitude, obliquity, declination, Greenwich hour angle), both events always computed. pi is
// taken as 3.1415926, as the controller's sun triggers were tuned to it.
#include "engine/astronomical_clock.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

constexpr double kPi = 3.1415926;
constexpr double kDegPerRad = 57.295780490442965;  // 180 / kPi
constexpr int64_t kDay = 86400;

double rad(double deg) { return deg * kPi / 180; }
double sind(double deg) { return std::sin(rad(deg)); }
double cosd(double deg) { return std::cos(rad(deg)); }

// One refinement step of the event time from the trial time `UT` on day `days`.
double refine(double UT, uint32_t days, double longitude, double latitude, bool rise) {
  const double T = julianCenturies(days, UT);
  const double G = sunMeanAnomaly(T);
  const double L = sunMeanLongitude(T);
  const double lambda = sunEclipticLongitude(L, G);
  const double GHA = greenwichHourAngle(UT, G, lambda);
  const double delta = sunDeclination(obliquity(T), lambda);
  const double e = hourAngleAtHorizon(kSunAltitude, latitude, delta);
  return rise ? sunriseUT(UT, GHA, longitude, e) : sunsetUT(UT, GHA, longitude, e);
}

double iterate(double UT, double previousUT, double longitude, double latitude, int64_t anchor, bool rise) {
  const uint32_t days = daysSince2000(anchor);
  for (int step = 0; step < kSunMaxSteps && std::fabs(UT - previousUT) >= kSunConvergence; ++step) {
    previousUT = UT;
    UT = refine(UT, days, longitude, latitude, rise);
  }
  return UT;
}

}  // namespace

uint32_t daysSince2000(int64_t t) { return static_cast<uint32_t>(t - kSunEpoch) / static_cast<uint32_t>(kDay); }

double julianCenturies(double days, double UT) { return (days + UT / 360) / 36525; }
double sunMeanLongitude(double T) { return 280.46 + 36000.77 * T; }
double sunMeanAnomaly(double T) { return 357.528 + 35999.05 * T; }
double sunEclipticLongitude(double L, double G) { return L + 1.915 * sind(G) + 0.02 * sind(2 * G); }
double obliquity(double T) { return 23.4393 - 0.013 * T; }
double sunDeclination(double epsilon, double lambda) { return std::asin(sind(epsilon) * sind(lambda)) * kDegPerRad; }

double greenwichHourAngle(double UT, double G, double lambda) {
  return UT - 180 - 1.915 * sind(G) - 0.02 * sind(2 * G) + 2.466 * sind(2 * lambda) - 0.053 * sind(4 * lambda);
}

double hourAngleAtHorizon(double h, double latitude, double delta) {
  double x = (sind(h) - sind(latitude) * sind(delta)) / (cosd(latitude) * cosd(delta));
  if (std::isnan(x)) x = 1;  // at a pole: no hour angle, the event at solar noon
  return std::acos(std::clamp(x, -1.0, 1.0)) * kDegPerRad;
}

double sunriseUT(double UT, double GHA, double longitude, double e) { return UT - (GHA + longitude + e); }
double sunsetUT(double UT, double GHA, double longitude, double e) { return UT - (GHA + longitude - e); }

double iterateSunrise(double UT, double previousUT, double longitude, double latitude, int64_t anchor) {
  return iterate(UT, previousUT, longitude, latitude, anchor, true);
}
double iterateSunset(double UT, double previousUT, double longitude, double latitude, int64_t anchor) {
  return iterate(UT, previousUT, longitude, latitude, anchor, false);
}

int zoneFromLongitude(double longitude) { return static_cast<int>((longitude + 7.5) / 15); }

int64_t utToSeconds(double sunriseUt, double sunsetUt, double longitude, int flag) {
  const int z = zoneFromLongitude(longitude);
  double U = flag == 1 ? sunriseUt : sunsetUt;
  if (!std::isfinite(U)) U = kSunFirstTrial;  // never reached: every step is bounded
  const double y = U / 15 + z;
  const int64_t hours = static_cast<int64_t>(y) - z;
  const int64_t minutes = static_cast<int64_t>(std::fmod(y, 1.0) * 60);
  return minutes * 60 + hours * 3600;
}

int32_t astronomical_clock(int64_t time, int flag, double longitude, double latitude) {
  // Outside the earth's range the model means nothing; hold the inputs where it does.
  if (!std::isfinite(longitude)) longitude = 0;
  if (!std::isfinite(latitude)) latitude = 0;
  longitude = std::clamp(longitude, -180.0, 180.0);
  latitude = std::clamp(latitude, -90.0, 90.0);
  const int z = zoneFromLongitude(longitude);
  const int64_t anchor = time + int64_t{z} * 3600;
  const uint32_t days = daysSince2000(anchor);
  const double rise1 = refine(kSunFirstTrial, days, longitude, latitude, true);
  const double set1 = refine(kSunFirstTrial, days, longitude, latitude, false);
  const double rise = iterateSunrise(rise1, kSunFirstTrial, longitude, latitude, anchor);
  const double set = iterateSunset(set1, kSunFirstTrial, longitude, latitude, anchor);
  const int64_t seconds = utToSeconds(rise, set, longitude, flag);
  return static_cast<int32_t>((anchor - kSunEpoch) / kDay * kDay + kSunEpoch + seconds);
}

}  // namespace app
