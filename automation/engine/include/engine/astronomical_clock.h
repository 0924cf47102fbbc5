// Today's sunrise and sunset for the gateway's longitude and latitude: a low-precision solar model
// iterated on the time of the event. The housekeeping minute step sends the results to the
// controller daemon, which fires its sun triggers from them. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace app {

// Times of day ("UT") are in degrees: 15 per hour, 0 at 00:00 UTC; below 0 or above 360 they fall
// on the neighbouring UTC day.
constexpr int64_t kSunEpoch = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr double kSunAltitude = -0.833;    // the sun's centre at the event, refraction included
constexpr double kSunFirstTrial = 180;     // noon
constexpr double kSunConvergence = 0.1;
// A chain that has not settled by then (near a polar day or night) ends with its last value.
constexpr int kSunMaxSteps = 100;

uint32_t daysSince2000(int64_t t);
double julianCenturies(double days, double UT);
double sunMeanLongitude(double T);
double sunMeanAnomaly(double T);
double sunEclipticLongitude(double L, double G);
double obliquity(double T);
double sunDeclination(double epsilon, double lambda);
double greenwichHourAngle(double UT, double G, double lambda);
// The argument of acos is held to -1..1: a sun that never gets that high gives 0 (sunrise and
// sunset both at solar noon), one that never gets that low 180 (a 24-hour day).
double hourAngleAtHorizon(double h, double latitude, double delta);
double sunriseUT(double UT, double GHA, double longitude, double e);
double sunsetUT(double UT, double GHA, double longitude, double e);
// Refines the event time from `UT` (the newest) until two successive values lie within 0.1 degree.
double iterateSunrise(double UT, double previousUT, double longitude, double latitude, int64_t anchor);
double iterateSunset(double UT, double previousUT, double longitude, double latitude, int64_t anchor);
// The whole-hour zone of a longitude, cut toward zero: -7.6 gives 0, -22.5 gives -1.
int zoneFromLongitude(double longitude);
// Seconds after UTC midnight of the chosen event (flag 1 sunrise, 0 sunset); seconds within the
// minute are dropped.
int64_t utToSeconds(double sunriseUt, double sunsetUt, double longitude, int flag);

// The sunrise (flag 1) or sunset (flag 0) of the local date by the longitude's zone, as seconds
// since the epoch. East and north are positive.
int32_t astronomical_clock(int64_t time, int flag, double longitude, double latitude);

}  // namespace app
